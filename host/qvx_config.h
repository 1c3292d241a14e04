// The host configuration, one field per line of QUORVEX.DAT.
#pragma once

#include <cstdint>

struct QvxConfig {
    std::uint8_t fileRetrySeconds = 0;   // line 92: how long file operations are retried; 0 until loaded
};
extern QvxConfig qvxConfig;

void resetQvxConfigState();
