// Console start-up: which display adapter answers, where its text memory lies,
// how many busy-wait passes make 10 ms, which multitasker we run under, and
// the handlers that keep Ctrl-Break, Ctrl-C and critical errors from ending
// the program.
#include "screen/console.h"

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/ports.h"
#include "platform/settings.h"
#include "util/program_state.h"

PROGRAM_STATE(VideoInfo, videoInfo);
PROGRAM_STATE(MultitaskerInfo, multitaskerInfo);
PROGRAM_STATE(CriticalErrorInfo, criticalErrorInfo);
PROGRAM_STATE(SavedBreakVectors, savedBreakVectors);

namespace {

struct ConsoleState {
    std::uint8_t colorFlag = 0;           // detectAdapter's preliminary colour flag
    bool exitActionRegistered = false;    // restoreBreakHandlers is registered once
};
PROGRAM_STATE(ConsoleState, consoleState);

constexpr std::uint8_t DISPLAY_COMBINATION_ANSWER = 0x1A;

// Timer channel 2 drives the speaker; port 61h gates it (bit 0) and connects
// it to the cone (bit 1).
constexpr std::uint16_t PIT_CONTROL = 0x43;
constexpr std::uint16_t PIT_CHANNEL2 = 0x42;
constexpr std::uint16_t SPEAKER_PORT = 0x61;
constexpr std::uint8_t CHANNEL2_SQUARE_WAVE = 0xB6;   // channel 2, LSB then MSB, mode 3, binary
constexpr std::uint8_t SPEAKER_ON = 0x03;
constexpr std::uint32_t SPEAKER_CLOCK = 1193181;
constexpr std::uint16_t LOWEST_TONE = 18;              // the divisor would not fit 16 bits

std::uint8_t currentVideoMode() { return videoBiosCall(0x0F00).al(); }

// One busy-wait pass: the count-down that calibrateDelay measures and
// spinDelay repeats. The time it stands for is the platform's spin pass.
void spinPassLoop() {
    for (volatile std::uint16_t countdown = SPIN_PASS_ITERATIONS; countdown != 0;) {
        countdown = countdown - 1;
    }
    pc::spinPass();
}

// The BIOS tick count with interrupts off, so that both words belong together.
std::uint32_t tickCountNow() {
    const std::uint16_t flags = pc::saveFlags();
    pc::disableInterrupts();
    const std::uint32_t ticks = pc::biosTickCount();
    pc::restoreFlags(flags);
    return ticks;
}

void waitForTickEdge() {
    const std::uint16_t start = static_cast<std::uint16_t>(tickCountNow());
    while (static_cast<std::uint16_t>(tickCountNow()) == start) {
        spinPassLoop();
    }
}

constexpr std::uint16_t CALIBRATION_TICKS = 4;

// Four ticks are about 219.7 ms: the passes in them make a unit of about 10 ms.
std::uint16_t unitOfPasses(std::uint16_t passesInFourTicks) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(passesInFourTicks) * 455u / 10000u);
}

void callEntry(pc::FarPtr entry, pc::Registers& regs) { pc::callInterruptAt(entry, regs); }

}  // namespace

pc::Registers videoBiosCall(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
    return pc::callInterrupt(0x10, {.ax = ax, .bx = bx, .cx = cx, .dx = dx});
}

void detectAdapter() {
    videoInfo.adapter = ADAPTER_NONE;
    consoleState.colorFlag = 1;

    pc::Registers regs = videoBiosCall(0x1A00);
    if (regs.al() == DISPLAY_COMBINATION_ANSWER) {
        const std::uint8_t code = regs.bl();
        switch (code) {
            case 0x00: videoInfo.adapter = ADAPTER_NONE; break;
            case 0x01: videoInfo.adapter = ADAPTER_MDA; consoleState.colorFlag = 0; break;
            case 0x04: videoInfo.adapter = ADAPTER_EGA; break;
            case 0x05: videoInfo.adapter = ADAPTER_EGA; consoleState.colorFlag = 0; break;
            case 0x07: videoInfo.adapter = ADAPTER_VGA; consoleState.colorFlag = 0; break;
            case 0x08: videoInfo.adapter = ADAPTER_VGA; break;
            case 0x0A:
            case 0x0C: videoInfo.adapter = ADAPTER_MCGA; break;
            case 0x0B: videoInfo.adapter = ADAPTER_MCGA; consoleState.colorFlag = 0; break;
            default: videoInfo.adapter = ADAPTER_CGA; break;   // CGA, PGA, reserved and unknown codes
        }
    } else {
        regs = videoBiosCall(0x1200, 0x0010);
        if (regs.bx != 0x0010) {
            videoInfo.adapter = ADAPTER_EGA;
            consoleState.colorFlag = videoBiosCall(0x1200, 0x0010).bh() == 0 ? 1 : 0;
        } else {
            pc::Registers equipment;
            pc::softwareInterrupt(0x11, equipment);
            switch ((equipment.ax >> 4) & 0x03) {
                case 1:
                case 2: videoInfo.adapter = ADAPTER_CGA; break;
                case 3: videoInfo.adapter = ADAPTER_MDA; consoleState.colorFlag = 0; break;
                default: videoInfo.adapter = ADAPTER_NONE; break;
            }
        }
    }

    if (consoleState.colorFlag == 1 && videoInfo.adapter >= ADAPTER_CGA && videoInfo.adapter <= ADAPTER_MCGA) {
        const std::uint8_t mode = currentVideoMode();
        if (mode == 0 || mode == 2) {
            consoleState.colorFlag = 0;
        }
    }
}

std::uint8_t detectedColorFlag() { return consoleState.colorFlag; }

void initVideo() {
    detectAdapter();
    if (videoInfo.adapter == ADAPTER_MDA) {
        videoInfo.notMda = 0;
        videoInfo.isEgaVga = 0;
    } else {
        videoInfo.notMda = 1;
        videoInfo.isEgaVga = (videoInfo.adapter == ADAPTER_EGA || videoInfo.adapter == ADAPTER_VGA) ? 1 : 0;
    }
    videoInfo.snowCheck = videoInfo.adapter == ADAPTER_CGA ? 1 : 0;
    const std::uint8_t lastRow = pc::peek8(pc::bda::at(pc::bda::LAST_ROW));
    videoInfo.rows = lastRow < 25 ? 25 : lastRow;

    videoInfo.screen = pc::FarPtr{pc::MDA_SEGMENT, 0};
    const std::uint8_t mode = currentVideoMode();
    if (mode != 7) {
        videoInfo.screen = pc::FarPtr{pc::COLOR_SEGMENT, 0};
    }
    videoInfo.colorMode = (mode == 7 || mode == 0 || mode == 2) ? 0 : 1;
    calibrateDelay();
}

void calibrateDelay() {
    // A program started again and again in one process (a fuzz run, a test
    // of many sessions) may hand the unit on in this setting.
    const long fixed = pc::settingNumber(DELAY_UNIT_SETTING, 0);
    if (fixed > 0 && fixed <= 0xFFFF) {
        videoInfo.delayUnit = static_cast<std::uint16_t>(fixed);
        return;
    }
    // On a real PC the pass's speed is the processor's and only counting
    // passes against the tick count finds it (measureDelayUnit). The
    // simulated PC states what a pass of spinPassLoop costs, so the count
    // that measurement would reach is known without spinning through a tick
    // edge and four ticks: a quarter of a second at every start of a door or
    // a rebuild. The counter is as narrow as the measurement's, so the unit
    // is the same.
    const std::uint16_t passes = static_cast<std::uint16_t>(pc::spinPassesInTicks(CALIBRATION_TICKS));
    videoInfo.delayUnit = unitOfPasses(passes);
}

std::uint16_t measureDelayUnit() {
    std::uint32_t target = 0;
    do {
        waitForTickEdge();
        target = tickCountNow() + CALIBRATION_TICKS;
        // Within 176 ticks of midnight the count would wrap before reaching
        // the target: wait tick by tick until it has.
    } while ((target >> 16) >= 0x0018);

    std::uint16_t passes = 0;   // 16 bits, as the unit's range depends on it
    while (tickCountNow() < target) {
        passes = static_cast<std::uint16_t>(passes + 1);
        spinPassLoop();
    }
    return unitOfPasses(passes);
}

void spinDelay(std::uint16_t count) {
    const std::uint32_t passes = static_cast<std::uint32_t>(count) * videoInfo.delayUnit;
    for (std::uint32_t i = 0; i < passes; ++i) {
        spinPassLoop();
    }
}

void playTone(std::uint16_t frequency, std::uint16_t duration) {
    const bool sounded = frequency > LOWEST_TONE;
    if (sounded) {
        const std::uint16_t divisor = static_cast<std::uint16_t>(SPEAKER_CLOCK / frequency);
        pc::outPort(PIT_CONTROL, CHANNEL2_SQUARE_WAVE);
        pc::outPort(PIT_CHANNEL2, static_cast<std::uint8_t>(divisor));
        pc::outPort(PIT_CHANNEL2, static_cast<std::uint8_t>(divisor >> 8));
        pc::outPort(SPEAKER_PORT, static_cast<std::uint8_t>(pc::inPort(SPEAKER_PORT) | SPEAKER_ON));
    }
    spinDelay(duration);
    if (sounded) {
        pc::outPort(SPEAKER_PORT, static_cast<std::uint8_t>(pc::inPort(SPEAKER_PORT) & ~SPEAKER_ON));
    }
}

void lowBeep() { playTone(300, 20); }

void ignoreBreak(pc::Registers&) {}

void criticalErrorHandler(pc::Registers& regs) {
    constexpr std::uint8_t RETRY_ALLOWED = 0x10;   // AH bit 4
    constexpr std::uint8_t ANSWER_RETRY = 1;
    constexpr std::uint8_t ANSWER_FAIL = 3;
    const std::uint8_t code = pc::Registers::lo(regs.di);
    if (code == 0x24) {
        regs.setAl(ANSWER_RETRY);
        return;
    }
    criticalErrorInfo.lastCode = code;
    criticalErrorInfo.suggestedAction = (regs.ah() & RETRY_ALLOWED) != 0 ? 2 : 4;
    regs.setAl(ANSWER_FAIL);
}

void reinstallBreakHandlers() {
    dos::setVector(0x1B, pc::farAddressOf(ignoreBreak));
    dos::setVector(0x23, pc::farAddressOf(ignoreBreak));
    dos::setVector(0x24, pc::farAddressOf(criticalErrorHandler));
}

void installBreakHandlers() {
    savedBreakVectors.int1B = dos::getVector(0x1B);
    savedBreakVectors.int23 = dos::getVector(0x23);
    savedBreakVectors.int24 = dos::getVector(0x24);
    reinstallBreakHandlers();
    if (!consoleState.exitActionRegistered) {
        pc::registerExitAction(restoreBreakHandlers);
        consoleState.exitActionRegistered = true;
    }
}

void restoreBreakHandlers() {
    if (savedBreakVectors.int23.isNull()) {
        return;
    }
    dos::setVector(0x1B, savedBreakVectors.int1B);
    dos::setVector(0x23, savedBreakVectors.int23);
    dos::setVector(0x24, savedBreakVectors.int24);
}

void initConsole() {
    initVideo();
    pc::callInterrupt(0x21, {.ax = 0x3301, .dx = 0});   // DOS Ctrl-Break checking off
    installBreakHandlers();
}

void detectMultitasker() {
    if (pc::callInterrupt(0x21, {.ax = 0xE400}).al() != 0) {
        multitaskerInfo.kind = MULTITASKER_DOUBLEDOS;
        return;
    }

    bool desqview = pc::callInterrupt(0x21, {.ax = 0x2B01, .cx = 0x4445, .dx = 0x5351}).al() != 0xFF;   // "DESQ"
    if (!desqview) {
        desqview = pc::callInterrupt(0x15, {.ax = 0x1022, .bx = 0}).bx != 0;
    }
    if (desqview) {
        multitaskerInfo.kind = MULTITASKER_DESQVIEW;
        const pc::Registers regs =
            pc::callInterrupt(0x10, {.ax = 0xFE00, .di = videoInfo.screen.offset, .es = videoInfo.screen.segment});
        videoInfo.screen = pc::FarPtr{regs.es, regs.di};
        videoInfo.snowCheck = 0;
        multitaskerInfo.int15Vector = dos::getVector(0x15);
        return;
    }

    const std::uint16_t dosAnswer = pc::callInterrupt(0x21, {.ax = 0x3000, .bx = 0x3000, .cx = 0x3000, .dx = 0x3000}).ax;
    if (pc::callInterrupt(0x21, {.ax = 0x3099, .bx = 0x3000, .cx = 0x3000, .dx = 0x3000}).ax != dosAnswer) {
        multitaskerInfo.kind = MULTITASKER_PCMOS;
        const pc::Registers regs = pc::callInterrupt(0x21, {.ax = 0x3400});
        multitaskerInfo.pcmosEntry = pc::peekFar(pc::FarPtr{regs.es, static_cast<std::uint16_t>(regs.bx - 0x18)});
        return;
    }

    const std::uint8_t windows = pc::callInterrupt(0x2F, {.ax = 0x1600}).al();
    if (windows != 0x00 && windows != 0x80 && windows != 0x01 && windows != 0xFF) {
        multitaskerInfo.kind = MULTITASKER_WINDOWS;
        multitaskerInfo.int2FVector = dos::getVector(0x2F);
    }
}

void giveTimeSlice() {
    pc::Registers regs;
    switch (multitaskerInfo.kind) {
        case MULTITASKER_DOUBLEDOS:
            regs.ax = 0xEE02;
            pc::softwareInterrupt(0x21, regs);
            break;
        case MULTITASKER_DESQVIEW:
            regs.ax = 0x1000;
            callEntry(multitaskerInfo.int15Vector, regs);
            break;
        case MULTITASKER_PCMOS:
            regs.ax = 0x0703;
            regs.bx = 2;
            callEntry(multitaskerInfo.pcmosEntry, regs);
            break;
        case MULTITASKER_WINDOWS:
            regs.ax = 0x1680;
            callEntry(multitaskerInfo.int2FVector, regs);
            break;
        default:
            // No multitasker to hand the slice to: give it to the host, which
            // blocks until the next tick or host I/O instead of spinning.
            pc::idle();
            break;
    }
}
