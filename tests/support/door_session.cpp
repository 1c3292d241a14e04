#include "tests/support/door_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/line_caller.h"

namespace testsupport {

namespace {
constexpr std::size_t LOG_TEXT = 62;
constexpr std::size_t LOG_LINE = 64;
constexpr std::size_t MINUTES_LEFT = 109;   // QUORVEX.SYS, a word the clock decides
constexpr char ANSWER[] = "Deep blue";

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}
}  // namespace

const DemoWritten& demoWritten() {
    static const DemoWritten written = [] {
        TempDir dir;
        DemoBoard::lay(dir.path());
        const ProgramResult r = runDemo(dir.path(), {});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string main = DemoBoard::main(dir.path());
        return DemoWritten{readWholeFile(main + "/quorvex.sys"), readWholeFile(main + "/users.sys")};
    }();
    return written;
}

// The minutes left are the clock's: a session that took longer hands fewer back.
bool demoSysWhole(const std::string& sys) {
    const std::string before = DemoBoard::sample("quorvex.sys");
    if (sys.size() != before.size() || sys.size() < MINUTES_LEFT + 2) return false;
    const auto sameButMinutes = [&sys](const std::string& record) {
        return sys == record.substr(0, MINUTES_LEFT) + sys.substr(MINUTES_LEFT, 2) + record.substr(MINUTES_LEFT + 2);
    };
    return sameButMinutes(before) || sameButMinutes(demoWritten().sys);
}

bool demoLogReportsError(const std::string& lines) {
    for (const char* mark : {"Error ", "Can't find the file", "A file was not written in full"}) {
        if (lines.find(mark) != std::string::npos) return true;
    }
    return false;
}

bool demoLogWhole(const std::string& log, std::string* why) {
    const std::string before = DemoBoard::sample("caller");
    if (log.compare(0, before.size(), before) != 0) return *why = "the host's lines changed", false;
    if ((log.size() - before.size()) % LOG_LINE != 0) return *why = "a torn line", false;
    for (std::size_t at = before.size(); at < log.size(); at += LOG_LINE) {
        if (log.compare(at + LOG_LINE - 2, 2, "\r\n") != 0) return *why = "a line without its end", false;
    }
    if (occurrences(log, demoLogLine(ANSWER)) > 1) return *why = "the answer twice", false;
    return true;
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
