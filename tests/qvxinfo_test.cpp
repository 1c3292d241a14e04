// qvxinfo as a process, on good and broken copies of the host's files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/le_fields.h"
#include "tests/support/door_session.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;

void put16(std::string& s, std::size_t at, std::uint16_t v) { writeLe16(reinterpret_cast<std::uint8_t*>(&s[at]), v); }

std::string quorvexDat(const char* version = "Quorvex 14.5", int lines = 198) {
    std::string text;
    for (int n = 1; n <= lines; ++n) {
        const std::string value = n == 1 ? version : n == 2 ? "JOHN SMITH" : n == 52 ? "COM1" : n == 94 ? "Wonderland BBS"
                                  : n == 30 ? "C:\\QVX\\CALLER" : n == 110 ? "33" : "0";
        text += value + "\r\n";
    }
    return text;
}

std::string exchangeRecord(char graphics = 'Y') {
    std::string r(144, '\0');
    r.replace(0, 2, "-1");
    r.replace(2, 2, " 0");
    r.replace(6, 2, " 0");
    r[8] = ' ';
    r.replace(9, 2, "-1");
    r[11] = graphics;
    r.replace(13, 5, "19200");
    r.replace(18, 5, "14400");
    put16(r, 23, 2);
    r.replace(25, 5, "Alice");
    r.replace(56, 5, "13:30");
    put16(r, 109, 60);
    r[111] = 3;
    return r;
}

std::string usersSys(std::uint16_t version = 1450) {
    std::string h(40, '\0');
    put16(h, 0, version);
    put16(h, 6, 218);
    put16(h, 8, 20);
    std::string rec(218, '\0');
    rec.replace(0, 13, "ALICE LIDDELL");
    put16(rec, 105, 20);
    rec[109] = 24;
    return h + rec + std::string(20 * 4, '\0') + std::string(7 * 5, '\0');
}

std::string qvxText(std::size_t records = 616, const char* version = "Quorvex prompts 14.5") {
    std::string file;
    for (std::size_t n = 0; n < records; ++n) {
        std::string rec = "7" + (n == 0 ? std::string(version) : "Prompt~" + std::to_string(n));
        rec.resize(80, ' ');
        file += rec;
    }
    return file;
}

std::string callerLogLines(int lines, int partial = 0) {
    std::string log;
    for (int n = 0; n < lines; ++n) {
        std::string line = "Caller " + std::to_string(n);
        line.resize(62, ' ');
        log += line + "\r\n";
    }
    return log + std::string(static_cast<std::size_t>(partial), 'x');
}

struct InfoCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;   // name, bytes
    std::vector<std::string> args;                           // files by name, options as they are
    int status;
    std::vector<std::string> shown;                          // texts the output must hold; "name|value": a field's value
};

const std::vector<InfoCase>& infoCases() {
    static const std::vector<InfoCase> cases = {
        {"a good configuration", {{"QUORVEX.DAT", quorvexDat()}}, {"QUORVEX.DAT"}, 0,
         {"QUORVEX.DAT configuration", "line 94 boardName", "\"Wonderland BBS\"", "comIrq|4",
          "comBase|1016", "inputColor|6", "the library takes this file"}},
        {"a configuration of another version", {{"QUORVEX.DAT", quorvexDat("Quorvex 15.0")}}, {"QUORVEX.DAT"}, 1,
         {"REFUSED: Wrong version of QUORVEX.DAT file: line 1 does not contain 14.5"}},
        {"a configuration that ends early", {{"QUORVEX.DAT", quorvexDat("14.5", 100)}}, {"QUORVEX.DAT"}, 0,
         {"note: the file ends after line 100", "lastLineValue|8"}},
        {"a remote caller read with the configuration",
         {{"QUORVEX.DAT", quorvexDat()}, {"QUORVEX.SYS", exchangeRecord()}}, {"QUORVEX.DAT", "QUORVEX.SYS"}, 0,
         {"QUORVEX.SYS exchange file", "a remote caller on the modem", "effectiveBps|19200", "13:30:00",
          "nodeNumber|3"}},
        {"the same caller with no port is local", {{"QUORVEX.SYS", exchangeRecord()}}, {"QUORVEX.SYS"}, 0,
         {"a local caller"}},
        {"an exchange file of a wrong size", {{"QUORVEX.SYS", exchangeRecord().substr(0, 130)}}, {"QUORVEX.SYS"}, 1,
         {"REFUSED: wrong size: 130 bytes"}},
        {"an exchange file with no caller", {{"QUORVEX.SYS", exchangeRecord(' ')}}, {"QUORVEX.SYS"}, 0,
         {"note: no caller"}},
        {"a user file", {{"QUORVEX.DAT", quorvexDat()}, {"USERS.SYS", usersSys()}}, {"QUORVEX.DAT", "USERS.SYS"}, 0,
         {"USERS.SYS door user file", "\"ALICE LIDDELL\"", "firstName", "\"Alice\"", "note: a door that loads the TPA blocks"}},
        {"a user file of an old version", {{"USERS.SYS", usersSys(1449)}}, {"USERS.SYS"}, 1,
         {"REFUSED: a door that loads the header and the user record is refused: \"Wrong version users.sys\""}},
        {"a user file cut in its LMRs", {{"USERS.SYS", usersSys().substr(0, 300)}}, {"USERS.SYS"}, 1,
         {"REFUSED: a door that loads the last-message-read numbers (0x10) is refused: \"Error reading users.sys file\""}},
        {"a prompt file", {{"QVXTEXT", qvxText()}}, {"QVXTEXT"}, 0,
         {"QVXTEXT prompt records", "record 508", "\"Prompt 508\"", "colour 7 (attribute 0F)"}},
        {"a short prompt file", {{"QVXTEXT.SPA", qvxText(615)}}, {"QVXTEXT.SPA"}, 1,
         {"REFUSED: \" needs to be upgraded!  Run PROMPTUP.\": the file is 49200 bytes"}},
        {"a prompt file of another version", {{"QVXTEXT", qvxText(616, "Prompts 15.0")}}, {"QVXTEXT"}, 1,
         {"is the wrong version!"}},
        {"a caller log by the configured name", {{"QUORVEX.DAT", quorvexDat()}, {"CALLER", callerLogLines(3, 40)}},
         {"QUORVEX.DAT", "CALLER"}, 0, {"caller log", "next line at|192", "note: a partial line of 40 bytes", "\"Caller 2\""}},
        {"an exchange record recognised by its size", {{"session.bin", exchangeRecord()}}, {"session.bin"}, 0,
         {"QUORVEX.SYS exchange file"}},
        {"a file of no known kind", {{"notes.txt", "hello\r\n"}}, {"notes.txt"}, 1, {"REFUSED: not recognised"}},
        {"a kind given by option", {{"notes.txt", exchangeRecord()}}, {"--kind", "sys", "notes.txt"}, 0,
         {"QUORVEX.SYS exchange file"}},
        {"JSON for scripts", {{"QUORVEX.SYS", exchangeRecord().substr(0, 10)}}, {"--json", "QUORVEX.SYS"}, 1,
         {"\"accepted\": false", "\"refusals\": [\"wrong size: 10 bytes", "\"name\": \"size\", \"value\": 10"}},
    };
    return cases;
}

// A text anywhere in the output, or with "name|value" a field line naming
// the field and, after the name's column, the value.
bool shows(const std::string& out, const std::string& text) {
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos) return out.find(text) != std::string::npos;
    const std::string name = " " + text.substr(0, bar) + " ";
    const std::string value = text.substr(bar + 1);
    for (std::size_t start = 0; start < out.size();) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const std::size_t at = line.find(name);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + name.size());
        rest.erase(0, rest.find_first_not_of(' '));
        if (rest.compare(0, value.size(), value) == 0 && (rest.size() == value.size() || rest[value.size()] == ' ')) return true;
    }
    return false;
}

TEST(QvxinfoProgram, ShowsWhatTheLibraryReadsAndRefuses) {
    for (const InfoCase& c : infoCases()) {
        TempDir dir;
        for (const auto& [name, bytes] : c.files) ASSERT_TRUE(testsupport::writeWholeFile(dir.file(name), bytes));
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(arg[0] == '-' || arg == "sys" ? arg : dir.file(arg));
        const auto result = runProgram(testsupport::builtProgram("qvxinfo"), args);
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.out << result.err;
        for (const std::string& text : c.shown) {
            EXPECT_TRUE(shows(result.out, text)) << c.name << ": no \"" << text << "\" in\n" << result.out;
        }
        // Only read: every file is as it was.
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(testsupport::readWholeFile(dir.file(name)), bytes) << c.name;
    }
}

TEST(QvxinfoProgram, UsageErrorsAndUnreadableFiles) {
    TempDir dir;
    EXPECT_EQ(runProgram(testsupport::builtProgram("qvxinfo"), {}).status, 2);
    EXPECT_EQ(runProgram(testsupport::builtProgram("qvxinfo"), {"--kind", "nosuch", "x"}).status, 2);
    const auto missing = runProgram(testsupport::builtProgram("qvxinfo"), {dir.file("QUORVEX.DAT")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

// The sample board as a sysop would look at it: every file taken, the values
// the door will see; then broken copies of it, each refused with its reason.
TEST(QvxinfoProgram, TheSampleBoardAndBrokenCopiesOfIt) {
    const std::string board = std::string(QVX_SOURCE_DIR) + "/examples/host/qvx/main/";
    const auto sample = runProgram(testsupport::builtProgram("qvxinfo"),
                                   {board + "quorvex.dat", board + "quorvex.sys", board + "users.sys", board + "qvxtext",
                                    board + "caller"});
    EXPECT_EQ(sample.status, 0) << sample.out << sample.err;
    for (const char* text : {"QUORVEX.DAT configuration", "QUORVEX.SYS exchange file", "USERS.SYS door user file",
                             "QVXTEXT prompt records", "caller log"}) {
        EXPECT_NE(sample.out.find(text), std::string::npos) << text;
    }
    EXPECT_TRUE(shows(sample.out, "user record|17"));
    EXPECT_TRUE(shows(sample.out, "effectiveBps|38400"));
    EXPECT_EQ(sample.out.find("REFUSED"), std::string::npos) << sample.out;

    struct Broken { const char* file; std::size_t keep; const char* kind; };
    const Broken broken[] = {
        {"quorvex.sys", 100, "sys"},
        {"users.sys", 40, "users"},
        {"qvxtext", 4000, "text"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.file);
        TempDir dir;
        const std::string bytes = testsupport::readWholeFile(board + b.file).substr(0, b.keep);
        ASSERT_TRUE(testsupport::writeWholeFile(dir.file(b.file), bytes));
        const auto result = runProgram(testsupport::builtProgram("qvxinfo"), {"--kind", b.kind, dir.file(b.file)});
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find("REFUSED"), std::string::npos) << result.out;
    }
}

// What qvxinfo says of the sample board's files agrees with what qvxdemo does
// with them: a file the door stops on is refused, with the door's own words
// and what it would do, and qvxinfo itself ends as a report does (status 1,
// the door's fatal lines nowhere), in text and in JSON.
TEST(QvxinfoProgram, AgreesWithWhatTheDoorDoes) {
    struct Case {
        const char* name;
        void (*breakIt)(const std::string& main);
        std::string refusal;   // qvxinfo's and, before the first ':', the door's message
        std::string doorMessage;
    };
    const Case cases[] = {
        {"a QUORVEX.DAT with lines ended by LF alone",
         [](const std::string& main) {
             std::string dat = testsupport::readWholeFile(main + "/quorvex.dat");
             std::string lf;
             for (const char c : dat) if (c != '\r') lf += c;
             ASSERT_TRUE(testsupport::writeWholeFile(main + "/quorvex.dat", lf));
         },
         "QUORVEX.DAT has lines ended by LF alone, not CR LF: the lines run into each other",
         "QUORVEX.DAT has lines ended by LF alone, not CR LF"},
        {"a caller's language with no prompt file",
         [](const std::string& main) {
             std::string sys = testsupport::readWholeFile(main + "/quorvex.sys");
             sys.replace(80, 4, ".FRA");
             ASSERT_TRUE(testsupport::writeWholeFile(main + "/quorvex.sys", sys));
         },
         "\"C:\\QVX\\MAIN\\QVXTEXT.FRA is unavailable!\": the caller's language names a prompt file",
         "C:\\QVX\\MAIN\\QVXTEXT.FRA is unavailable!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::DemoBoard::lay(dir.path());
        const std::string main = testsupport::DemoBoard::main(dir.path());
        c.breakIt(main);
        testsupport::ProgramOptions options;
        options.env = {"DOS_DRIVE_C=" + dir.path()};
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {main + "/quorvex.dat", main + "/quorvex.sys"};
            if (json) args.insert(args.begin(), "--json");
            const auto info = runProgram(testsupport::builtProgram("qvxinfo"), args, options);
            EXPECT_EQ(info.status, 1) << info.out << info.err;
            EXPECT_EQ(info.err, "");
            std::string wanted = c.refusal;
            if (json) {
                wanted.clear();
                for (const char ch : c.refusal) {
                    if (ch == '"' || ch == '\\') wanted += '\\';
                    wanted += ch;
                }
            }
            EXPECT_NE(info.out.find(wanted), std::string::npos) << info.out;
        }
        testsupport::DemoCall call;
        call.seconds = 10;
        const auto door = testsupport::runDemo(dir.path(), {}, call);
        EXPECT_EQ(door.status, 99) << door.err;
        EXPECT_NE(door.err.find(c.doorMessage + "\r\nExiting to DOS!"), std::string::npos) << door.err;
    }
}

}  // namespace
