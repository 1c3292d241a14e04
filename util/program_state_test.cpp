#include "util/program_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
#include "tests/support/state_scan.h"
#include "tests/support/test_support.h"
#include "util/door_state.h"

namespace {

const std::vector<std::string> FORMS{"PROGRAM_STATE"};

std::vector<std::string> looseTexts(const testsupport::StateScan& scan) {
    std::vector<std::string> texts;
    for (const testsupport::ScannedStatement& loose : scan.loose) texts.push_back(loose.text);
    return texts;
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
        const testsupport::StateScan scan = testsupport::scanForState(c.source, FORMS);
        EXPECT_EQ(testsupport::namesOf(scan, "PROGRAM_STATE"), c.registered);
        EXPECT_EQ(looseTexts(scan), c.loose);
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
        const testsupport::StateScan scan = testsupport::scanForState(testsupport::readWholeFile(file.string()), FORMS);
        if (isProgramFolder(file)) {
            EXPECT_TRUE(scan.registered.empty()) << relative << ": a program's state is reset by the program";
            continue;
        }
        for (const testsupport::ScannedStatement& loose : scan.loose) {
            // The list's own head is the one variable that must outlive every reset.
            if (relative == "util/program_state.cpp" && loose.text.find("programStateList") != std::string::npos) continue;
            ADD_FAILURE() << relative << ":" << loose.line << ": `" << loose.text
                          << "` is state outside the program-state list; define it with PROGRAM_STATE "
                             "(or fold it into the module's record)";
        }
        for (const std::string& name : testsupport::namesOf(scan, "PROGRAM_STATE")) {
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
