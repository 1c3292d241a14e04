// Carrier lost at each point of a qvxdemo session: the door must end through
// the hang-up path with status 0, leave the host's files whole, and write
// back what a session that far has to give.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_session.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::DemoBoard;
using testsupport::DemoCall;

constexpr std::size_t FIRST_NAME = 25;   // QUORVEX.SYS: "ALEX" goes back as "Alex"

struct CarrierCase {
    const char* name;
    DemoCall call;
    // Whether the answer is in the log. The answer and the drop arrive
    // together when the caller types and hangs up at once: the door may see
    // either first.
    enum class Logged { No, Yes, Either } logged;
};

void PrintTo(const CarrierCase& c, std::ostream* os) { *os << c.name; }

DemoCall hangingUpAt(const std::string& text) {
    DemoCall call;
    call.hangUpAt = text;
    return call;
}

DemoCall hangingUp(bool atOnce, bool afterAnswer) {
    DemoCall call;
    call.hangUpAtOnce = atOnce;
    call.hangUpAfterAnswer = afterAnswer;
    return call;
}

class DoorCarrierTest : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(DoorCarrierTest, EndsThroughTheHangUpPath) {
    const CarrierCase& c = GetParam();
    testsupport::TempDir dir;
    DemoBoard::lay(dir.path());
    const std::string main = DemoBoard::main(dir.path());
    const testsupport::ProgramResult r = testsupport::runDemo(dir.path(), {"DOS_CLOCK=virtual"}, c.call);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // The point was reached: the line dropped there, not after the door's end.
    if (!c.call.hangUpAt.empty()) EXPECT_NE(r.out.find(c.call.hangUpAt), std::string::npos) << r.out;
    const std::string log = testsupport::readWholeFile(main + "/caller");
    const std::string before = DemoBoard::sample("caller");
    std::string why;
    EXPECT_TRUE(testsupport::demoLogWhole(log, &why)) << why;
    const bool logged = log.find(testsupport::demoLogLine("Deep blue")) != std::string::npos;
    if (c.logged != CarrierCase::Logged::Either) {
        EXPECT_EQ(logged, c.logged == CarrierCase::Logged::Yes) << log.substr(before.size());
    }
    // The caller goes back to the host with the door's update, however the
    // call ended: QUORVEX.SYS whole, the name as the door writes it.
    const std::string sys = testsupport::readWholeFile(main + "/quorvex.sys");
    ASSERT_EQ(sys.size(), DemoBoard::sample("quorvex.sys").size());
    EXPECT_EQ(sys.substr(FIRST_NAME, 4), "Alex");
    EXPECT_EQ(testsupport::readWholeFile(main + "/users.sys").size(), DemoBoard::sample("users.sys").size());
}

INSTANTIATE_TEST_SUITE_P(
    Points, DoorCarrierTest,
    ::testing::Values(CarrierCase{"BeforeStartUpFinishes", hangingUp(true, false), CarrierCase::Logged::No},
                      CarrierCase{"WhileTheTextFileDrains", hangingUpAt("the ANSI graphics variant"), CarrierCase::Logged::No},
                      CarrierCase{"AtTheGreeting", hangingUpAt("Hello Alex"), CarrierCase::Logged::No},
                      CarrierCase{"AtThePrompt", hangingUpAt(testsupport::DEMO_FIELD), CarrierCase::Logged::No},
                      CarrierCase{"RightAfterTheAnswer", hangingUp(false, true), CarrierCase::Logged::Either}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
