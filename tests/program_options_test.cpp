// Every program the build installs, as a sysop meets it first: --help and
// --version answer on standard output with status 0; a wrong argument gets
// one usage line on standard error and status 2, and nothing else happens.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::builtProgram;
using testsupport::ProgramResult;
using testsupport::runProgram;

std::vector<std::string> programs() {
    std::istringstream names(QVX_PROGRAMS);
    std::vector<std::string> list;
    for (std::string name; names >> name;) list.push_back(name);
    return list;
}

std::size_t lineCount(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n';
    return n;
}

class ProgramOptionsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramOptionsTest, HelpVersionAndAWrongArgument) {
    const std::string& name = GetParam();
    testsupport::ProgramOptions options;
    options.env = {"DOS_CONSOLE=none"};
    for (const char* help : {"--help", "-h"}) {
        const ProgramResult r = runProgram(builtProgram(name), {help}, options);
        EXPECT_EQ(r.status, 0) << help << r.err;
        EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << help << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << help;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << help;
        EXPECT_EQ(r.err, "") << help;
    }
    const ProgramResult version = runProgram(builtProgram(name), {"--version"}, options);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, name + " (qvxdoor) " QVX_VERSION "\n");

    // Alone, or after what would otherwise be a good start of the command.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-such-option"}, std::vector<std::string>{"-z"}}) {
        const ProgramResult r = runProgram(builtProgram(name), args, options);
        EXPECT_EQ(r.status, 2) << args[0] << r.err;
        EXPECT_EQ(r.err.rfind("usage: " + name, 0), 0u) << args[0] << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << args[0] << r.err;
        EXPECT_EQ(r.out, "") << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOptionsTest, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// mkcnames keeps its own answers for everything but options: a missing
// argument is still "Could not find QUORVEX.DAT file!!!"; a second path is
// a wrong argument; "--" lets a path start with '-'.
TEST(MkcnamesOptions, ArgumentsBesideOptions) {
    testsupport::TempDir dir;
    struct Case { const char* name; std::vector<std::string> args; int status; const char* out; const char* err; };
    const Case cases[] = {
        {"no argument", {}, 1, "\nCould not find QUORVEX.DAT file!!!\a\n", ""},
        {"two paths", {"A.DAT", "B.DAT"}, 2, "", "usage: mkcnames [--] PATH-OF-QUORVEX.DAT\n"},
        {"a path after --", {"--", "-MISSING.DAT"}, 1, "\nCould not find QUORVEX.DAT file!!!\a\n", ""},
        {"nothing after --", {"--"}, 1, "\nCould not find QUORVEX.DAT file!!!\a\n", ""},
    };
    for (const Case& c : cases) {
        testsupport::ProgramOptions options;
        options.workDir = dir.path();
        options.env = {"DOS_CONSOLE=none"};
        const ProgramResult r = runProgram(builtProgram("mkcnames"), c.args, options);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

}  // namespace
