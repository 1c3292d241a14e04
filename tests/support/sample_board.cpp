#include "tests/support/sample_board.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/line_transports.h"

namespace testsupport {

void SampleBoardTest::SetUp() {
    DoorFixture::SetUp();
    std::filesystem::copy(QVX_SOURCE_DIR "/examples/host", dir.path(), std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    char cwd[4096];
    savedCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    ASSERT_EQ(chdir((dir.path() + "/qvx/main").c_str()), 0);
    modem.setCarrier(true);
    modem.setCts(true);
    modem.setDsr(true);
    pc::attachLine(1, &modem);
    for (const char* name : {"QVXDAT", "QVXDRIVE", "QVXDIR"}) unsetenv(name);
}

void SampleBoardTest::TearDown() {
    for (const char* name : {"QVXDAT", "QVXDRIVE", "QVXDIR"}) unsetenv(name);
    if (chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "could not go back to " << savedCwd_;
    DoorFixture::TearDown();
}

std::string SampleBoardTest::sample(const std::string& name) const {
    return readWholeFile(QVX_SOURCE_DIR "/examples/host/qvx/main/" + name);
}

void SampleBoardTest::setConfigLine(int line, const std::string& text) {
    std::istringstream in(readWholeFile(nodeFile("quorvex.dat")));
    std::string out, each;
    for (int number = 1; std::getline(in, each); ++number) out += (number == line ? text + "\r" : each) + "\n";
    ASSERT_TRUE(writeWholeFile(nodeFile("quorvex.dat"), out));
}

}  // namespace testsupport
