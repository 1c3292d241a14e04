#include "platform/speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "platform/settings.h"

namespace {

constexpr std::int64_t MS = 1000000;

class SpeakerTest : public testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        pc::useVirtualClock(pc::DosDate{2001, 2, 3, 6}, pc::DosTime{10, 0, 0, 0});
    }
    void TearDown() override {
        pc::overrideSetting("SPEAKER", nullptr);
        pc::resetSpeaker();
    }

    // The sequence a program uses to sound a tone.
    static void program(std::uint16_t divisor) {
        pc::outPort(0x43, 0xB6);   // channel 2, LSB then MSB, square wave
        pc::outPort(0x42, static_cast<std::uint8_t>(divisor));
        pc::outPort(0x42, static_cast<std::uint8_t>(divisor >> 8));
    }
    static void speakerOn() { pc::outPort(0x61, static_cast<std::uint8_t>(pc::inPort(0x61) | 3)); }
    static void speakerOff() { pc::outPort(0x61, static_cast<std::uint8_t>(pc::inPort(0x61) & ~3)); }
};

TEST_F(SpeakerTest, ATonePlayedOnChannel2IsRecorded) {
    const std::int64_t start = pc::localNanos();
    program(1193181 / 1000);
    speakerOn();
    pc::advanceClock(150 * MS);
    speakerOff();

    ASSERT_EQ(pc::speaker.tones.size(), 1u);
    const pc::Tone& tone = pc::speaker.tones[0];
    EXPECT_EQ(tone.frequency, 1000u);   // 1193182 / 1193
    EXPECT_EQ(tone.startNanos, start);
    EXPECT_EQ(tone.lengthNanos, 150 * MS);
    EXPECT_FALSE(pc::speaker.sounding);
}

TEST_F(SpeakerTest, SilentWithoutBothBitsOrACount) {
    speakerOn();   // gate and data, but no count loaded yet
    pc::advanceClock(MS);
    speakerOff();
    program(0x1234);
    pc::outPort(0x61, 0x01);   // gate only: the timer runs, the cone is disconnected
    pc::advanceClock(MS);
    pc::outPort(0x61, 0x02);
    pc::advanceClock(MS);
    pc::outPort(0x61, 0x00);
    EXPECT_TRUE(pc::speaker.tones.empty());

    // Half a count (low byte only) is no count either.
    pc::outPort(0x43, 0xB6);
    pc::outPort(0x42, 0x34);
    speakerOn();
    EXPECT_FALSE(pc::speaker.sounding);
    pc::outPort(0x42, 0x12);
    EXPECT_TRUE(pc::speaker.sounding);
}

TEST_F(SpeakerTest, AccessModesAndAPitchChangeWhileSounding) {
    pc::outPort(0x43, 0x90);   // channel 2, LSB only
    pc::outPort(0x42, 0xC8);
    speakerOn();
    pc::advanceClock(10 * MS);
    pc::outPort(0x43, 0xA0);   // MSB only: a new mode stops the tone until its count arrives
    pc::outPort(0x42, 0x10);
    pc::advanceClock(20 * MS);
    // Same mode, a new count while on: one tone ends, the next begins.
    pc::outPort(0x42, 0x20);
    pc::advanceClock(30 * MS);
    speakerOff();

    ASSERT_EQ(pc::speaker.tones.size(), 3u);
    EXPECT_EQ(pc::speaker.tones[0].frequency, pc::PIT_HZ / 0xC8);
    EXPECT_EQ(pc::speaker.tones[0].lengthNanos, 10 * MS);
    EXPECT_EQ(pc::speaker.tones[1].frequency, pc::PIT_HZ / 0x1000);
    EXPECT_EQ(pc::speaker.tones[1].lengthNanos, 20 * MS);
    EXPECT_EQ(pc::speaker.tones[2].frequency, pc::PIT_HZ / 0x2000);
    EXPECT_EQ(pc::speaker.tones[2].lengthNanos, 30 * MS);

    // A count of 0 divides by 65536; control words for other channels pass by.
    program(0);
    pc::outPort(0x43, 0x36);   // channel 0
    speakerOn();
    speakerOff();
    ASSERT_EQ(pc::speaker.tones.size(), 4u);
    EXPECT_EQ(pc::speaker.tones[3].frequency, 18u);
}

TEST_F(SpeakerTest, PortBReadsBackAndRefreshToggles) {
    pc::outPort(0x61, 0xF3);
    const std::uint8_t first = pc::inPort(0x61);
    const std::uint8_t second = pc::inPort(0x61);
    EXPECT_EQ(first & 0x0F, 0x03);
    EXPECT_EQ(second & 0x0F, 0x03);
    EXPECT_NE(first & 0x10, second & 0x10);
    EXPECT_EQ(pc::inPort(0x43), 0xFF);   // the control register is write-only
}

TEST_F(SpeakerTest, BellRingsOncePerToneOnItsOwnDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    pc::speaker.bellFd = fds[1];   // resetSpeaker closes it

    program(1193);
    speakerOn();
    speakerOff();
    EXPECT_EQ(pc::speaker.bells, 0u);   // DOS_SPEAKER unset: recorded only

    pc::overrideSetting("SPEAKER", "bell");
    speakerOn();
    pc::outPort(0x42, 0x00);   // a pitch change is the same sound going on
    pc::outPort(0x42, 0x02);
    speakerOff();
    speakerOn();
    speakerOff();

    EXPECT_EQ(pc::speaker.tones.size(), 4u);
    EXPECT_EQ(pc::speaker.bells, 2u);
    char got[8] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), 2);
    EXPECT_EQ(got[0], '\a');
    EXPECT_EQ(got[1], '\a');
    close(fds[0]);
}

}  // namespace
