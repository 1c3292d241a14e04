// The PC's serial board: the interrupt controllers and COM1-COM4 as the
// settings describe them (DOS_COMn_BASE, DOS_COMn_IRQ, DOS_COMn_UART), each
// UART wired to the line transport its DOS_COMn setting names.
#pragma once

namespace pc {

// The interrupt controllers and COM1-COM4 from the settings, each with the
// transport its DOS_COMn setting names (boot).
void installSerialHardware();
// Close every transport (program end, reboot).
void shutdownSerialHardware();

}  // namespace pc
