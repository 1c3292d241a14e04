#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qvxtest-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        // A test may leave a read-only folder behind; make it writable first.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readWholeFile(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    if (ok != nullptr) {
        *ok = static_cast<bool>(in);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

namespace {

void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    ProgramResult result;
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& add : options.env) {
            const auto eq = add.find('=');
            if (entry.compare(0, eq + 1, add, 0, eq + 1) == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            envText.push_back(entry);
        }
    }
    for (const std::string& add : options.env) {
        envText.push_back(add);
    }
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // The program starts as from a terminal, whatever the test runner
        // ignores or blocks (a shell's background job ignores SIGINT and SIGQUIT).
        for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) {
            _exit(126);
        }
        if (options.fileSizeLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread feeder([&] {
        std::size_t done = 0;
        signal(SIGPIPE, SIG_IGN);
        while (done < options.input.size()) {
            const ssize_t put = write(inPipe[1], options.input.data() + done, options.input.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        close(inPipe[1]);
    });
    std::thread errReader([&] { drain(errPipe[0], result.err); });
    std::thread observer;
    if (options.whileRunning) observer = std::thread([&] { options.whileRunning(pid); });
    // The watchdog only signals; see the wait below.
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::thread watchdog;
    if (options.timeoutMs > 0) {
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!ended.wait_for(lock, std::chrono::milliseconds(options.timeoutMs), [&] { return finished; })) {
                result.timedOut = true;
                kill(pid, SIGKILL);
            }
        });
    }
    drain(outPipe[0], result.out);
    errReader.join();
    feeder.join();
    if (observer.joinable()) observer.join();
    // Wait for the end without reaping, so that the id stays the child's
    // until the watchdog can no longer send to it.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    ended.notify_all();
    if (watchdog.joinable()) watchdog.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string builtProgram(const std::string& name) { return std::string(QVX_BINARY_DIR) + "/" + name; }

WaitingChild::WaitingChild(const std::function<bool()>& check) {
    if (::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ != 0) return;
    char byte;
    const bool told = ::read(go_[0], &byte, 1) == 1;
    ::_exit(told && (!check || check()) ? 0 : 1);
}

WaitingChild::~WaitingChild() {
    if (pid_ > 0) finish();
    if (go_[0] >= 0) ::close(go_[0]);
    if (go_[1] >= 0) ::close(go_[1]);
}

bool WaitingChild::finish() {
    if (pid_ <= 0) return false;
    const bool told = ::write(go_[1], "g", 1) == 1;
    int status = 0;
    const bool waited = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return told && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
