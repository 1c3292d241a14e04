#include "platform/serial_board.h"

#include <cstdio>
#include <strings.h>

#include "platform/line_transports.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/session_recording.h"
#include "platform/settings.h"
#include "platform/uart.h"

namespace pc {

namespace {

struct ComDefault {
    std::uint16_t base;
    std::uint8_t irq;
};
constexpr ComDefault COM_DEFAULTS[UART_COUNT] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// The settings of each port, read at every boot.
struct ComSettingNames {
    const char* base;
    const char* irq;
    const char* uart;
    const char* line;
};
constexpr ComSettingNames COM_SETTING_NAMES[UART_COUNT] = {
    {"COM1_BASE", "COM1_IRQ", "COM1_UART", "COM1"},
    {"COM2_BASE", "COM2_IRQ", "COM2_UART", "COM2"},
    {"COM3_BASE", "COM3_IRQ", "COM3_UART", "COM3"},
    {"COM4_BASE", "COM4_IRQ", "COM4_UART", "COM4"},
};

UartKind kindFromSetting(const char* text, UartKind fallback) {
    if (text == nullptr) return fallback;
    if (strcasecmp(text, "8250") == 0) return UartKind::UART_8250;
    if (strcasecmp(text, "16450") == 0 || strcasecmp(text, "8250a") == 0) return UartKind::UART_16450;
    if (strcasecmp(text, "16550") == 0) return UartKind::UART_16550;
    if (strcasecmp(text, "16550a") == 0) return UartKind::UART_16550A;
    std::fprintf(stderr, "DOS_COM UART '%s' unknown, using 16550a\n", text);
    return fallback;
}

}  // namespace

void installSerialHardware() {
    shutdownSerialHardware();
    installPic();
    // What the transports still hold goes out before the program ends.
    registerExitAction(shutdownSerialHardware);
    for (int com = 1; com <= UART_COUNT; ++com) {
        const ComSettingNames& names = COM_SETTING_NAMES[com - 1];
        const long base = settingNumber(names.base, COM_DEFAULTS[com - 1].base);
        // A port set to base 0 is not there: its IRQ and chip mean nothing
        // (every boot reads these settings).
        const long irq = base == 0 ? 0 : settingNumber(names.irq, COM_DEFAULTS[com - 1].irq);
        const UartKind kind =
            base == 0 ? UartKind::UART_16550A : kindFromSetting(setting(names.uart), UartKind::UART_16550A);
        installUart(com, kind, static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(irq));
        if (const char* transport = setting(names.line)) attachLine(com, recordLine(com, openLineTransport(com, transport)));
    }
}

void shutdownSerialHardware() {
    removeUarts();
    closeLineTransports();
}

}  // namespace pc
