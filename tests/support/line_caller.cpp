#include "tests/support/line_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/support/test_support.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr std::uint8_t IAC = 0xFF;
constexpr std::uint8_t SB = 250, SE = 240, WILL = 251, DONT = 254;

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ChildProgram::~ChildProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& env, int stdinFd, int stdoutFd) {
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "DOS_", 4) != 0) envStrings.emplace_back(*e);
    }
    char errTemplate[] = "/tmp/qvx-child-err-XXXXXX";
    const int errFd = mkstemp(errTemplate);
    if (errFd < 0) return false;
    errPath_ = errTemplate;
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The program starts as from a terminal, whatever the test runner
        // ignores or blocks (a background job of a script ignores SIGINT and
        // SIGQUIT, and a door keeps a stop signal it was started ignoring).
        for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(stop, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (stdoutFd >= 0) dup2(stdoutFd, 1);
        dup2(errFd, 2);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(errFd);
    return pid_ > 0;
}

int ChildProgram::wait(double seconds) {
    const auto deadline = after(seconds);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(5000);
    }
    return -1;
}

std::string ChildProgram::errorOutput() const { return readWholeFile(errPath_); }

bool LineCaller::readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    std::uint8_t buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buffer[i];
        // 0 data, 1 after IAC, 2 the option of a verb, 3 in a subnegotiation, 4 IAC in one.
        switch (telnet_ ? iacState_ : 0) {
            case 0:
                if (telnet_ && b == IAC) iacState_ = 1;
                else data_.push_back(static_cast<char>(b));
                break;
            case 1:
                if (b == IAC) data_.push_back(static_cast<char>(b));
                iacState_ = b == IAC ? 0 : b == SB ? 3 : (b >= WILL && b <= DONT) ? 2 : 0;
                break;
            case 2: iacState_ = 0; break;
            case 3: iacState_ = b == IAC ? 4 : 3; break;
            default: iacState_ = b == SE ? 0 : 3; break;
        }
    }
    return true;
}

bool LineCaller::waitFor(const std::string& text, double seconds) {
    const auto deadline = after(seconds);
    while (data_.find(text) == std::string::npos) {
        if (fd_ < 0 || Clock::now() > deadline || !readSome(50)) return data_.find(text) != std::string::npos;
    }
    return true;
}

bool LineCaller::waitForHangUp(double seconds) {
    const auto deadline = after(seconds);
    while (fd_ >= 0 && Clock::now() < deadline) {
        if (!readSome(50)) return true;
    }
    return false;
}

void LineCaller::type(const std::string& keys) {
    std::string wire;
    for (const char c : keys) {
        wire.push_back(c);
        if (telnet_ && static_cast<std::uint8_t>(c) == IAC) wire.push_back(c);
    }
    if (fd_ >= 0) (void)!write(fd_, wire.data(), wire.size());
}

void LineCaller::stopSending() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void LineCaller::hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace testsupport
