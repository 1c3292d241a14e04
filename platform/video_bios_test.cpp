#include "platform/video_bios.h"

#include <gtest/gtest.h>

#include "platform/multitasker.h"

namespace {

pc::Registers call10(std::uint16_t ax, std::uint16_t bx = 0) {
    pc::Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = 0xFFFF;
    pc::softwareInterrupt(0x10, regs);
    return regs;
}

struct ProfileCase {
    const char* name;
    AdapterProfileName;
};

}  // namespace
