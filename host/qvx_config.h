// The host configuration, one field per line of QUORVEX.DAT.
#pragma once

#include <cstdint>

struct QvxConfig {
    std::uint8_t fileRetrySeconds = 0;   // line 92: how long file operations are retried; 0 until loaded
    std::uint8_t noCtsRtsFlowControl = 0;   // line 57: 1 turns RTS/CTS flow control off
    std::int16_t hangupDelay = 0;           // line 156: scales the waits of the hang-up sequence
    std::uint8_t comIrq = 0;                // line 158: interrupt line of the UART
    std::uint16_t comBase = 0;              // line 159 (hex): I/O base address of the UART
    std::uint8_t comChainIrq = 0;           // line 175: pass interrupts that are not ours to the previous handler
    std::uint8_t comPortNumber = 0;         // door start-up: 0 no port, 1 to 8 from the port name COMn
};
extern QvxConfig qvxConfig;
