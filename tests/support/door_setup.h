// Setting up a door the way tests, benchmarks and fuzz targets all need it:
// a 25-row VGA text screen for the local writer, COM1 for a caller at a
// given speed, and a sample caller. Header-only, so that benchmarks and fuzz
// targets, which do not link the test support library, share it too.
#pragma once

#include <cstdint>

#include "comm/comm_session.h"
#include "host/qvx_config.h"
#include "host/users_sys.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "util/text_edit.h"

namespace testsupport {

inline void useVgaTextScreen(pc::FarPtr screen) {
    videoInfo = VideoInfo{};
    videoInfo.screen = screen;
    videoInfo.notMda = 1;
    videoInfo.isEgaVga = 1;
    videoInfo.rows = 25;
    videoInfo.delayUnit = 1000;
    setWindowRows(25);
}

// COM1 at its usual port and IRQ for a remote caller connected at `bps`;
// openComm then opens it.
inline void configureCom1(std::int32_t bps) {
    qvxConfig.comPortNumber = 1;
    qvxConfig.comIrq = 4;
    qvxConfig.comBase = 0x3F8;
    commLine.openBps = bps;
    commLine.connectBps = bps;
    doorState.commMode = CommMode::Remote;
}

// Ann Lee, security level 20.
inline void useSampleCaller() {
    copyBounded(doorUser.firstName, "Ann", sizeof doorUser.firstName);
    copyBounded(doorUser.userName, "ANN LEE", sizeof doorUser.userName);
    doorUser.securityLevel = 20;
}

}  // namespace testsupport
