#include "tests/support/door_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <filesystem>

#include "tests/support/line_caller.h"

namespace testsupport {

namespace {
constexpr std::size_t LOG_TEXT = 62;
}

void DemoBoard::lay(const std::string& root) {
    std::error_code ignored;
    std::filesystem::remove_all(root + "/qvx", ignored);
    std::filesystem::copy(QVX_SOURCE_DIR "/examples/host", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

std::string DemoBoard::sample(const std::string& name) {
    return readWholeFile(QVX_SOURCE_DIR "/examples/host/qvx/main/" + name);
}

std::string demoLogLine(const std::string& answer) {
    std::string text = "      Favourite colour: " + answer;
    text.resize(LOG_TEXT, ' ');
    return text + "\r\n";
}

ProgramResult runDemo(const std::string& root, const std::vector<std::string>& env, const DemoCall& call) {
    ProgramResult result;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        result.status = -1;
        return result;
    }
    std::vector<std::string> settings = env;
    settings.push_back("DOS_DRIVE_C=" + root);
    settings.push_back("DOS_COM1=stdio");
    settings.push_back("DOS_CONSOLE=none");
    ChildProgram door;
    const bool started = door.start(builtProgram("qvxdemo"), {}, DemoBoard::main(root), settings, pair[1], pair[1]);
    close(pair[1]);
    LineCaller caller(pair[0], false);
    if (!started) {
        result.status = -1;
        return result;
    }
    // The door may end at any point (a fault, the time-out); the caller
    // goes on only while the line is open.
    if (call.hangUpAtOnce) {
        caller.hangUp();
    } else if (!call.hangUpAt.empty()) {
        if (caller.waitFor(call.hangUpAt, call.seconds)) caller.hangUp();
    } else if (caller.waitFor(DEMO_FIELD, call.seconds)) {
        caller.type(call.answer);
        if (call.hangUpAfterAnswer) caller.hangUp();
    }
    caller.waitForHangUp(call.seconds);
    result.status = door.wait(call.seconds);
    if (result.status < 0) {
        result.timedOut = true;
        kill(door.pid(), SIGKILL);
        result.status = door.wait(5);
    }
    result.out = caller.received();
    result.err = door.errorOutput();
    return result;
}

}  // namespace testsupport
