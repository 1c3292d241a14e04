#include "platform/printer.h"

#include <gtest/gtest.h>
#include <time.h>

#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

std::uint8_t int17(std::uint8_t function, int printer, std::uint8_t character = 0) {
    pc::Registers regs;
    regs.setAh(function);
    regs.setAl(character);
    regs.dx = static_cast<std::uint16_t>(printer);
    pc::softwareInterrupt(0x17, regs);
    return regs.ah();
}

void pause(long milliseconds) {
    const struct timespec t {0, milliseconds * 1'000'000};
    ::nanosleep(&t, nullptr);
}

// Waits (a bounded time) until the printer's status is `wanted`.
bool statusBecomes(int printer, std::uint8_t wanted) {
    for (int i = 0; i < 200; ++i) {
        if (pc::printerStatusByte(printer) == wanted) return true;
        pause(10);
    }
    return false;
}

class PrinterTest : public testing::Test {
protected:
    void SetUp() override {
        pc::clearSettingOverrides();
        pc::overrideSetting("DRIVE_D", dir.path().c_str());
    }
    void TearDown() override {
        pc::closePrinters();
        pc::clearSettingOverrides();
        pc::boot();
    }
    void bootWith(const char* lpt1, const char* lpt1Status = nullptr) {
        pc::overrideSetting("LPT1", lpt1);
        pc::overrideSetting("LPT1_STATUS", lpt1Status);
        pc::boot();
    }
    std::string printed() const { return testsupport::readWholeFile(dir.file("lpt1.txt")); }

    TempDir dir;
};

struct StatusCase {
    const char* name;
    const char* target;   // DOS_LPT1; "FILE" for a file in the test's folder
    const char* held;     // DOS_LPT1_STATUS
    std::function<void()> then;
    std::uint8_t status;
};

TEST_F(PrinterTest, StatusBitsAsTheBiosGivesThem) {
    const StatusCase cases[] = {
        {"no setting: nothing attached", nullptr, nullptr, [] {}, 0x30},
        {"a file: ready", "FILE", nullptr, [] {}, 0x90},
        {"held busy by the setting", "FILE", "busy", [] {}, 0x10},
        {"held out of paper by the setting", "FILE", "paper-out", [] {}, 0x28},
        {"made busy by a test", "FILE", nullptr, [] { pc::setPrinterBusy(0, true); }, 0x10},
        {"out of paper wins over busy", "FILE", nullptr,
         [] {
             pc::setPrinterBusy(0, true);
             pc::setPrinterPaperOut(0, true);
         },
         0x28},
        {"ready again", "FILE", "busy", [] { pc::setPrinterBusy(0, false); }, 0x90},
        {"a file that cannot be made: I/O error after the first byte", "/nonexistent/dir/lpt",
         nullptr, [] { int17(pc::lptfn::PRINT, 0, 'x'); }, 0x88},
    };
    const std::string file = dir.file("lpt1.txt");
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        bootWith(c.target != nullptr && std::string(c.target) == "FILE" ? file.c_str() : c.target, c.held);
        c.then();
        EXPECT_EQ(int17(pc::lptfn::STATUS, 0), c.status);
        EXPECT_EQ(int17(pc::lptfn::INIT, 0), c.status);
    }
}

TEST_F(PrinterTest, InstalledPrintersInTheBiosDataArea) {
    pc::overrideSetting("LPT1", dir.file("a").c_str());
    pc::overrideSetting("LPT3", "|cat >/dev/null");
    pc::boot();
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::lptbda::PORTS)), 0x378);
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::lptbda::PORTS + 2)), 0);
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::lptbda::PORTS + 4)), 0x3BC);
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::EQUIPMENT)) >> 14, 2);
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::lptbda::TIMEOUTS)), 20);
    EXPECT_EQ(int17(pc::lptfn::STATUS, 1), 0x30);
    EXPECT_EQ(int17(pc::lptfn::STATUS, 3), 0x30);   // DX past LPT3
    // Nothing is created or started before the first byte.
    EXPECT_FALSE(testsupport::fileExists(dir.file("a")));
}

TEST_F(PrinterTest, PrintCharacterAppendsOnlyWhenReady) {
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("lpt1.txt"), "old\n"));
    bootWith(dir.file("lpt1.txt").c_str());
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'A'), 0x90);
    pc::setPrinterBusy(0, true);
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'B'), 0x11);   // busy and timed out: not taken
    pc::setPrinterBusy(0, false);
    pc::setPrinterPaperOut(0, true);
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'C'), 0x29);
    pc::setPrinterPaperOut(0, false);
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'D'), 0x90);
    EXPECT_EQ(printed(), "old\nAD");
    EXPECT_EQ(pc::printerBios.printers[0].printed, 2u);
}

TEST_F(PrinterTest, CommandReceivesTheBytes) {
    const std::string out = dir.file("spooled");
    const std::string command = "|cat >" + out;
    bootWith(command.c_str());
    const std::string text = "line one\r\nline two\r\n";
    std::uint8_t status = 0;
    EXPECT_EQ(pc::printBytes(0, reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::uint32_t>(text.size()), status),
              text.size());
    EXPECT_EQ(status, 0x90);
    pc::closePrinters();   // end of input; waits for the command
    EXPECT_EQ(testsupport::readWholeFile(out), text);
}

// The command gets the bytes on its input and nothing else of the program:
// a descriptor it kept (a caller's socket, an open file) would outlive the door.
TEST_F(PrinterTest, CommandHoldsNoneOfTheProgramsDescriptors) {
    const std::string out = dir.file("fds");
    const std::string command = "|cat >/dev/null; exec ls /proc/self/fd >" + out;
    bootWith(command.c_str());
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("open.dat"), "x"));
    const int inherited = dos::openFile("D:\\open.dat", dos::open::READ_WRITE);   // inheritable
    ASSERT_GE(inherited, 0);
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'x'), 0x90);
    pc::closePrinters();
    EXPECT_EQ(testsupport::readWholeFile(out), "0\n1\n2\n3\n");   // 3: the folder ls reads
}

TEST_F(PrinterTest, CommandThatStopsReadingIsBusyAndOneThatEndedIsAnError) {
    bootWith("|sleep 0.3");
    const std::string block(1 << 20, 'x');
    std::uint8_t status = 0;
    const std::uint32_t taken = pc::printBytes(0, reinterpret_cast<const std::uint8_t*>(block.data()),
                                               static_cast<std::uint32_t>(block.size()), status);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, block.size());   // the pipe filled
    EXPECT_EQ(status, 0x10);
    EXPECT_EQ(int17(pc::lptfn::STATUS, 0), 0x10);

    // Once the command has gone the printer reports an I/O error; writing
    // to it must not raise SIGPIPE in the program.
    ASSERT_TRUE(statusBecomes(0, 0x88));
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'y'), 0x89);
    EXPECT_EQ(int17(pc::lptfn::PRINT, 0, 'y'), 0x89);
}

// ------------------------------------------------------------ DOS handles

std::uint16_t lastCriticalCode = 0xFFFF;
void recordCriticalError(pc::Registers& regs) {
    lastCriticalCode = regs.di;
    regs.setAl(3);   // fail
}

TEST_F(PrinterTest, DosHandlesOnThePrinterDevices) {
    bootWith(dir.file("lpt1.txt").c_str());
    EXPECT_EQ(dos::writeHandle(dos::PRN_HANDLE, "prn ", 4), 4);
    const int lpt1 = dos::openFile("D:\\SUB\\lpt1.txt", dos::open::WRITE);   // a device in any folder
    ASSERT_GE(lpt1, 0);
    EXPECT_TRUE(dos::isDeviceHandle(lpt1));
    EXPECT_EQ(dos::writeHandle(lpt1, "lpt1", 4), 4);
    EXPECT_EQ(printed(), "prn lpt1");

    // A printer with no host target stays a null device for DOS.
    const int lpt2 = dos::openFile("LPT2", dos::open::WRITE);
    ASSERT_GE(lpt2, 0);
    EXPECT_EQ(dos::writeHandle(lpt2, "gone", 4), 4);

    struct Refusal {
        const char* name;
        bool busy, paperOut;
        std::uint16_t criticalCode;
    };
    const Refusal refusals[] = {
        {"out of paper", false, true, 0x09},
        {"busy: not ready", true, false, 0x02},
    };
    dos::setVector(0x24, pc::farAddressOf(recordCriticalError));
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        pc::setPrinterBusy(0, r.busy);
        pc::setPrinterPaperOut(0, r.paperOut);
        lastCriticalCode = 0xFFFF;
        EXPECT_EQ(dos::writeHandle(lpt1, "lost", 4), -1);
        EXPECT_EQ(lastCriticalCode, r.criticalCode);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24);
    }
    EXPECT_EQ(printed(), "prn lpt1");
}

}  // namespace
