// Program execution as a host process, and the environment as DOS shows it.
#include "platform/dos_exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

class DosExecTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        pc::overrideSetting("DRIVE_C", dir.path().c_str());
        pc::boot();
    }
    void TearDown() override {
        pc::clearSettingOverrides();
        pc::boot();
    }
    std::string script(const char* name, const std::string& body, mode_t mode = 0755) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(testsupport::writeWholeFile(path, body));
        chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(DosExecTest, ReturnsTheProgramsExitCodeAndPassesItsArguments) {
    script("ARGS.SH", "#!/bin/sh\n[ \"$1\" = 'one two' ] && [ \"$#\" = 1 ] && exit 3\nexit 9\n");
    const char* args[] = {"one two"};
    EXPECT_EQ(dos::execProgram("C:\\ARGS.SH", args, 1), 3) << "a DOS path, its one argument kept whole";
    EXPECT_EQ(dos::execState.lastSpawnError, dos::spawn_error::NONE);
    EXPECT_EQ(dos::execState.lastExitCode, 3);
}

// COMMAND.COM's /c is the host shell's -c, the rest as one command line.
TEST_F(DosExecTest, SlashCRunsTheHostShellWithTheCommand) {
    const std::string marker = dir.file("ran");
    const std::string command = "touch " + marker + "; exit";
    const char* args[] = {"/c", command.c_str(), "4"};
    EXPECT_EQ(dos::execProgram("/bin/sh", args, 3), 4);
    EXPECT_TRUE(testsupport::fileExists(marker));
}

struct FailureCase {
    const char* name;
    const char* body;     // null: no file
    mode_t mode;
    int spawnError;
};
const FailureCase FAILURE_CASES[] = {
    {"no such program", nullptr, 0, dos::spawn_error::NOT_FOUND},
    {"not a program the host can run", "just text, no interpreter line\n", 0755, dos::spawn_error::EXEC_FORMAT},
    {"not executable", "#!/bin/sh\nexit 0\n", 0644, dos::spawn_error::ACCESS_DENIED},
};

TEST_F(DosExecTest, AFailedStartSaysWhy) {
    for (const FailureCase& c : FAILURE_CASES) {
        if (c.body != nullptr) script("PROG", c.body, c.mode);
        EXPECT_EQ(dos::execProgram("C:\\PROG", nullptr, 0), -1) << c.name;
        EXPECT_EQ(dos::execState.lastSpawnError, c.spawnError) << c.name;
        std::remove(dir.file("PROG").c_str());
    }
}

// A headless door's standard input and output may be the caller's line (a
// socket from socat, stdio): a program it starts never gets them.
TEST_F(DosExecTest, WithoutAConsoleTheChildNeverGetsTheDoorsStdio) {
    const std::string where = dir.file("fds");
    script("FDS.SH", "#!/bin/sh\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\necho \"$fds\" > '" + where + "'\n");
    int line[2];
    ASSERT_EQ(pipe(line), 0);
    const int savedStdin = dup(STDIN_FILENO);
    dup2(line[0], STDIN_FILENO);
    EXPECT_EQ(dos::execProgram("C:\\FDS.SH", nullptr, 0), 0);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    close(line[0]);
    close(line[1]);
    EXPECT_EQ(testsupport::readWholeFile(where), "/dev/null\n/dev/null\n");
}

TEST_F(DosExecTest, AnArgumentListLongerThanACommandTailIsRefused) {
    script("OK.SH", "#!/bin/sh\nexit 0\n");
    const std::string longArgument(dos::COMMAND_TAIL_MAX + 1, 'x');
    const char* args[] = {longArgument.c_str()};
    EXPECT_EQ(dos::execProgram("C:\\OK.SH", args, 1), -1);
    EXPECT_EQ(dos::execState.lastSpawnError, dos::spawn_error::ARGUMENTS_TOO_LONG);
}

TEST_F(DosExecTest, PathUsesSemicolonsAndComspecIsNeverMissing) {
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", "/usr/bin:/bin::/opt/x", 1);
    EXPECT_STREQ(dos::getEnvironment("PATH"), "/usr/bin;/bin;;/opt/x");
    setenv("PATH", "C:\\DOS:/bin:D:\\UTIL", 1);
    EXPECT_STREQ(dos::getEnvironment("PATH"), "C:\\DOS;/bin;D:\\UTIL") << "drive letters keep their colon";
    setenv("PATH", "C:\\DOS;;D:\\UTIL", 1);
    EXPECT_STREQ(dos::getEnvironment("PATH"), "C:\\DOS;;D:\\UTIL") << "a DOS PATH stands";
    setenv("PATH", savedPath.c_str(), 1);

    const char* oldComspec = std::getenv("COMSPEC");
    const std::string savedComspec = oldComspec != nullptr ? oldComspec : "";
    unsetenv("COMSPEC");
    EXPECT_STREQ(dos::getEnvironment("COMSPEC"), dos::hostShell());
    setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
    EXPECT_STREQ(dos::getEnvironment("COMSPEC"), "C:\\DOS\\COMMAND.COM");
    if (oldComspec != nullptr) setenv("COMSPEC", savedComspec.c_str(), 1);
    else unsetenv("COMSPEC");
    EXPECT_EQ(dos::getEnvironment("QVX_SURELY_UNSET_VARIABLE"), nullptr);
}

}  // namespace
