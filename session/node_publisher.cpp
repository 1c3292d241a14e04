#include "session/node_publisher.h"

#include <cstring>

#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "platform/console_node.h"
#include "session/status_lines.h"
#include "util/door_state.h"
#include "util/program_state.h"

namespace {

constexpr std::uint32_t TICKS_PER_SECOND = 18;

struct NodePublisher {
    std::uint32_t lastTick = 0;   // BIOS count of the last hand-over
    std::uint8_t published = 0;
};
PROGRAM_STATE(NodePublisher, nodePublisher);

std::string boundedText(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// The session as a watcher's node list shows it.
pc::ConsoleNode currentConsoleNode() {
    pc::ConsoleNode n;
    n.node = static_cast<std::uint16_t>(qvxConfig.nodeNumber);
    n.mode = static_cast<std::uint8_t>(doorState.commMode);
    n.bps = static_cast<std::uint32_t>(qvxSys.effectiveBps > 0 ? qvxSys.effectiveBps : qvxSys.connectBps);
    n.minutesLeft = minutesLeft();
    n.caller = boundedText(doorUser.userName, sizeof doorUser.userName);
    n.door = boundedText(statusLines.doorName, sizeof statusLines.doorName);
    // Every key the door reads arms the inactivity slot again: what of its
    // span has passed is the idle time. Before the first key it is the time online.
    std::int32_t idleTicks = 0;
    if (tickTimer.day[TIMER_INACTIVITY] != 0) {
        const auto span = static_cast<std::int32_t>(tickTimer.end[TIMER_INACTIVITY] - tickTimer.start[TIMER_INACTIVITY]);
        idleTicks = span - timerRemaining(TIMER_INACTIVITY);
    } else {
        idleTicks = secondsToTicks(secondsOnline());
    }
    n.idleSeconds = static_cast<std::uint32_t>(idleTicks > 0 ? ticksToSeconds(idleTicks) : 0);
    return n;
}

}  // namespace

void publishNodeToWatchers() {
    if (!pc::consoleNodeWanted()) {
        nodePublisher.published = 0;   // a new watcher gets it at once
        return;
    }
    const std::uint32_t now = readTickCount();
    if (nodePublisher.published != 0 && now - nodePublisher.lastTick < TICKS_PER_SECOND) return;
    nodePublisher.lastTick = now;
    nodePublisher.published = 1;
    pc::publishConsoleNode(currentConsoleNode());
}
