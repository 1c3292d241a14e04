#include "tests/support/state_scan.h"

#include <algorithm>
#include <regex>

namespace testsupport {

namespace {

// Comments, string and character literals and preprocessor lines blanked, so
// that braces and semicolons in them do not count; every line ending is kept,
// so that a position in the result is on the line it was on in the source.
std::string codeOnly(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (lineStart && c == '#') {
            // To the end of the line, and of every line a backslash continues.
            for (; i < text.size() && text[i] != '\n'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                    if (text[i] == '\n') out.push_back('\n');
                }
            }
            out.push_back('\n');
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            out.push_back('\n');
            lineStart = true;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            out.append(static_cast<std::size_t>(std::count(text.begin() + i, text.begin() + stop, '\n')), '\n');
            out.push_back(' ');
            i = stop - 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
            out += c == '"' ? "\"\"" : "' '";
            i = j;
            continue;
        }
        out.push_back(c);
        if (c == '\n') lineStart = true;
        else if (c != ' ' && c != '\t') lineStart = false;
    }
    return out;
}

std::string squeeze(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A statement at namespace scope or a static one in a body: is it a variable
// whose value can change?
bool isMutableVariable(const std::string& statement, bool inBody) {
    static const std::regex SKIP(
        R"(^(using|typedef|template|static_assert|extern|friend|namespace|return|goto|break|continue)\b)");
    static const std::regex TYPE_ONLY(R"(^(enum|struct|class|union)\b[^=]*$)");
    if (statement.empty() || std::regex_search(statement, SKIP) || std::regex_search(statement, TYPE_ONLY)) {
        return false;
    }
    static const std::regex STATIC_IN_BODY(R"(^((public|private|protected) ?: ?)?(static|thread_local)\b)");
    static const std::regex OPERATOR(R"(\boperator\b)");
    static const std::regex CONSTEXPR(R"(\bconstexpr\b)");
    static const std::regex CONST_POINTER(R"(^\* ?const\b)");
    static const std::regex CONST(R"(\bconst\b)");
    if (inBody && !std::regex_search(statement, STATIC_IN_BODY)) return false;
    // An operator's declaration (its name may hold '=').
    if (std::regex_search(statement.substr(0, statement.find('(')), OPERATOR)) return false;
    // The declarator: everything before the initializer.
    std::string declarator = statement.substr(0, statement.find_first_of("={"));
    while (!declarator.empty() && declarator.back() == ' ') declarator.pop_back();
    if (declarator.find('(') != std::string::npos) return false;   // a function
    if (std::regex_search(declarator, CONSTEXPR)) return false;
    const std::size_t star = declarator.rfind('*');
    if (star != std::string::npos) {
        // A pointer is constant only when the pointer itself is.
        return !std::regex_search(declarator.substr(star), CONST_POINTER);
    }
    return !std::regex_search(declarator, CONST);
}

// Whether the brace after `head` starts an initializer: after '=' (`= {`,
// `= [](int) {`) or after a bare declarator (`Type name{`). A brace after a
// parameter list, a keyword or a label opens a body.
bool opensInitializer(const std::string& head) {
    static const std::regex BODY_HEAD(R"(^template\b|\b(enum|struct|class|union|else|do|try|operator)\b)");
    if (head.empty() || head.back() == ':' || std::regex_search(head, BODY_HEAD)) return false;
    const std::size_t equals = head.find('=');
    const std::size_t paren = head.find('(');
    if (equals != std::string::npos) return paren == std::string::npos || equals < paren;
    return paren == std::string::npos;
}

}  // namespace

// Walks the braces: namespace bodies hold namespace-scope statements; a brace
// after '=' or after a bare declarator is an initializer, part of the
// statement; any other brace opens a body (function, record, enum).
StateScan scanForState(const std::string& source, const std::vector<std::string>& forms) {
    enum class Scope { NAMESPACE, INITIALIZER, BODY };
    static const std::regex NAMESPACE_HEAD(R"((^|\s)namespace\b[^=]*$|^extern "")");
    // FORM(Type, name) or FORM(Type, name, "text"); literals are emptied by now.
    static const std::regex REGISTRATION(R"(^(\w+) ?\( ?[\w:<>]+ ?, ?(\w+) ?(, ?("" ?)+)?\)$)");
    StateScan scan;
    std::vector<Scope> scopes;
    std::string statement;
    int line = 1;
    int statementLine = 1;
    const std::string code = codeOnly(source);
    auto inBody = [&] { return std::find(scopes.begin(), scopes.end(), Scope::BODY) != scopes.end(); };
    auto inInitializer = [&] { return !scopes.empty() && scopes.back() == Scope::INITIALIZER; };
    bool started = false;   // the statement has more than blanks
    auto add = [&](char c) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank && !started) {
            started = true;
            statementLine = line;
        }
        statement.push_back(c);
    };
    auto clear = [&] {
        statement.clear();
        started = false;
    };
    for (const char c : code) {
        if (c == '\n') ++line;
        if (inInitializer() && c != '{' && c != '}') {
            add(c);
            continue;
        }
        if (c == '{') {
            const std::string head = squeeze(statement);
            Scope scope = Scope::BODY;
            if (inInitializer()) {
                scope = Scope::INITIALIZER;
            } else if (std::regex_search(head, NAMESPACE_HEAD)) {
                scope = Scope::NAMESPACE;
            } else if (opensInitializer(head)) {
                scope = Scope::INITIALIZER;
            }
            if (scope == Scope::INITIALIZER) add(c);
            else clear();
            scopes.push_back(scope);
            continue;
        }
        if (c == '}') {
            const bool initializer = inInitializer();
            if (!scopes.empty()) scopes.pop_back();
            if (initializer) add(c);
            else clear();
            continue;
        }
        if (c == ';') {
            const std::string text = squeeze(statement);
            clear();
            std::smatch match;
            if (!inBody() && std::regex_match(text, match, REGISTRATION) &&
                std::find(forms.begin(), forms.end(), match[1].str()) != forms.end()) {
                scan.registered.push_back(RegisteredRecord{match[1], match[2], statementLine});
            } else if (isMutableVariable(text, inBody())) {
                scan.loose.push_back(ScannedStatement{text, statementLine});
            }
            continue;
        }
        add(c);
    }
    return scan;
}

std::vector<std::string> namesOf(const StateScan& scan, const std::string& form) {
    std::vector<std::string> names;
    for (const RegisteredRecord& record : scan.registered) {
        if (record.form == form) names.push_back(record.name);
    }
    return names;
}

}  // namespace testsupport
