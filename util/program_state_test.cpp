#include "util/program_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comm_session.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "door/program_reset.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_text.h"
#include "session/session_monitor.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_support.h"
#include "util/door_state.h"

namespace {

// What the source scan finds in one file: the records defined through
// PROGRAM_STATE, and every other variable that is neither constant nor a
// mere declaration.
struct StateScan {
    std::vector<std::string> registered;
    std::vector<std::string> loose;
};

// Comments, string and character literals and preprocessor lines blanked, so
// that braces and semicolons in them do not count.
std::string codeOnly(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (lineStart && c == '#') {
            while (i < text.size() && text[i] != '\n') i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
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
            i = end == std::string::npos ? text.size() : end + 1;
            out.push_back(' ');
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
    static const std::regex CONSTEXPR(R"(\bconstexpr\b)");
    static const std::regex CONST_POINTER(R"(^\* ?const\b)");
    static const std::regex CONST(R"(\bconst\b)");
    if (inBody && !std::regex_search(statement, STATIC_IN_BODY)) return false;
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

// Walks the braces: namespace bodies hold namespace-scope statements; a brace
// after '=' or after a bare declarator is an initializer, part of the
// statement; any other brace opens a body (function, record, enum).
StateScan scanForState(const std::string& source) {
    enum class Scope { NAMESPACE, INITIALIZER, BODY };
    static const std::regex NAMESPACE_HEAD(R"((^|\s)namespace\b[^=]*$|^extern "")");
    static const std::regex REGISTRATION(R"(^PROGRAM_STATE ?\( ?[\w:<>]+ ?, ?(\w+) ?\)$)");
    StateScan scan;
    std::vector<Scope> scopes;
    std::string statement;
    const std::string code = codeOnly(source);
    auto inBody = [&] { return std::find(scopes.begin(), scopes.end(), Scope::BODY) != scopes.end(); };
    auto inInitializer = [&] { return !scopes.empty() && scopes.back() == Scope::INITIALIZER; };
    for (const char c : code) {
        if (inInitializer() && c != '{' && c != '}') {
            statement.push_back(c);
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
            if (scope == Scope::INITIALIZER) statement.push_back(c);
            else statement.clear();
            scopes.push_back(scope);
            continue;
        }
        if (c == '}') {
            const bool initializer = inInitializer();
            if (!scopes.empty()) scopes.pop_back();
            if (initializer) statement.push_back(c);
            else statement.clear();
            continue;
        }
        if (c == ';') {
            const std::string text = squeeze(statement);
            statement.clear();
            std::smatch match;
            if (!inBody() && std::regex_match(text, match, REGISTRATION)) {
                scan.registered.push_back(match[1]);
            } else if (isMutableVariable(text, inBody())) {
                scan.loose.push_back(text);
            }
            continue;
        }
        statement.push_back(c);
    }
    return scan;
}

struct ScanCase {
    const char* name;
    const char* source;
    std::vector<std::string> registered;
    std::vector<std::string> loose;
};
const ScanCase SCAN_CASES[] = {
    {"a registered record", "PROGRAM_STATE(KeyRing, keyRing);\n", {"keyRing"}, {}},
    {"registered inside an unnamed namespace", "namespace {\nPROGRAM_STATE(ConsoleState, consoleState);\n}\n",
     {"consoleState"}, {}},
    {"a plain record beside it", "PROGRAM_STATE(A, a);\nB b;\n", {"a"}, {"B b"}},
    {"a loose scalar", "std::uint8_t hangUpOnExit = 0;\n", {}, {"std::uint8_t hangUpOnExit = 0"}},
    {"a brace-initialised array", "namespace x {\nchar opText[80] = {};\n}\n", {}, {"char opText[80] = {}"}},
    {"a function-local static", "int next() {\n    static int calls;\n    return ++calls;\n}\n", {}, {"static int calls"}},
    {"a mutable pointer to constant text", "const char* lastName = \"\";\n", {}, {"const char* lastName = \"\""}},
    {"constants and declarations are not state",
     "inline constexpr int A = 1;\nconst int B = 2;\nconst char* const NAMES[] = {\"a;\", \"}\"};\n"
     "static constexpr std::uint8_t C{3};\nextern KeyRing keyRing;\nvoid f(int x);\nstruct S { int field = 0; };\n"
     "enum class E : int { A, B };\nusing Fn = void (*)();\n",
     {}, {}},
    {"function bodies and their locals are not state",
     "int f(int x) {\n    int y = x;\n    const auto g = [&] { return y; };\n    return g();\n}\n", {}, {}},
    {"comments and literals hide nothing and add nothing",
     "// int commented = 0;\n/* int blocked = 0; */\nconst char* const TEXT = \"int quoted = 0;\";\n#define X int y;\n", {}, {}},
};

TEST(ProgramStateScan, FindsEveryRecordAndEveryLooseVariable) {
    for (const ScanCase& c : SCAN_CASES) {
        SCOPED_TRACE(c.name);
        const StateScan scan = scanForState(c.source);
        EXPECT_EQ(scan.registered, c.registered);
        EXPECT_EQ(scan.loose, c.loose);
    }
}

// The library's folders, as the build lists them, and the files of each that
// are built into the library.
std::vector<std::filesystem::path> librarySources() {
    std::vector<std::filesystem::path> files;
    std::istringstream dirs(QVX_LIBRARY_DIRS);
    for (std::string dir; dirs >> dir;) {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QVX_SOURCE_DIR) / dir)) {
            const std::string name = entry.path().filename().string();
            const bool source = name.ends_with(".cpp") || name.ends_with(".h");
            if (source && !name.ends_with("_test.cpp") && !name.ends_with("_main.cpp")) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool isProgramFolder(const std::filesystem::path& file) {
    // The rebuild is built into the library target but is the utility's own:
    // the utility resets it (resetRebuildState), not the library's list.
    return file.parent_path().filename() == "rebuild";
}

TEST(ProgramState, EveryLibraryRecordIsInTheList) {
    std::set<std::string> listed;
    for (const ProgramStateEntry* entry = firstProgramStateEntry(); entry != nullptr; entry = entry->next()) {
        EXPECT_TRUE(listed.insert(entry->name()).second) << entry->name() << " is in the list twice";
    }
    const std::vector<std::filesystem::path> files = librarySources();
    ASSERT_FALSE(files.empty()) << "no sources under " << QVX_SOURCE_DIR;
    std::size_t records = 0;
    for (const std::filesystem::path& file : files) {
        const std::string relative = std::filesystem::relative(file, QVX_SOURCE_DIR).string();
        const StateScan scan = scanForState(testsupport::readWholeFile(file.string()));
        if (isProgramFolder(file)) {
            EXPECT_TRUE(scan.registered.empty()) << relative << ": a program's state is reset by the program";
            continue;
        }
        for (const std::string& loose : scan.loose) {
            // The list's own head is the one variable that must outlive every reset.
            if (relative == "util/program_state.cpp" && loose.find("programStateList") != std::string::npos) continue;
            ADD_FAILURE() << relative << ": `" << loose
                          << "` is state outside the program-state list; define it with PROGRAM_STATE "
                             "(or fold it into the module's record)";
        }
        for (const std::string& name : scan.registered) {
            ++records;
            EXPECT_TRUE(listed.count(name) == 1)
                << relative << ": " << name << " is not in the list (is the module linked into these tests?)";
        }
    }
    // Every entry in the list comes from a library source, none from elsewhere.
    EXPECT_EQ(records, listed.size());
}

using ProgramStateReset = testsupport::LibraryTest;

TEST_F(ProgramStateReset, PutsEveryModuleBackIncludingTheLine) {
    comPort.rxCount = 5;
    commSession.commOpened = 1;
    commLine.connectBps = 2400;
    doorState.commMode = CommMode::Remote;
    doorExitState.exitInProgress = 1;
    fileRetryState.reportingFileError = 1;
    callerLogState.callerLogHandle = 7;
    qvxTextState.opText[0] = 'x';
    tickTimer.commPollHook = [] {};
    keyRing.keyRingHead = 3;
    resetProgramState();
    EXPECT_EQ(comPort.rxCount, 0);
    EXPECT_EQ(commSession.commOpened, 0);
    EXPECT_EQ(commLine.connectBps, CommLine{}.connectBps);
    EXPECT_EQ(doorState.commMode, CommMode::None);
    EXPECT_EQ(doorExitState.exitInProgress, 0);
    EXPECT_EQ(fileRetryState.reportingFileError, 0);
    EXPECT_EQ(callerLogState.callerLogHandle, 0);
    EXPECT_EQ(qvxTextState.opText[0], '\0');
    EXPECT_EQ(tickTimer.commPollHook, nullptr);
    EXPECT_EQ(keyRing.keyRingHead, 0);
}

}  // namespace
