// Program execution and the environment; see dos_exec.h for how they map
// onto the host.
#include "platform/dos_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_console.h"
#include "platform/platform_state.h"

namespace dos {

PLATFORM_STATE(ExecState, execState);

namespace {

int spawnErrorOf(int hostErrno) {
    switch (hostErrno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG: return spawn_error::NOT_FOUND;
        case ENOMEM: return spawn_error::NO_MEMORY;
        case E2BIG: return spawn_error::ARGUMENTS_TOO_LONG;
        case ENOEXEC: return spawn_error::EXEC_FORMAT;
        case EACCES:
        case EPERM:
        case EISDIR: return spawn_error::ACCESS_DENIED;
        default: return spawn_error::INVALID_ARGUMENT;
    }
}

bool isHostShell(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    const std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    return base == "sh" || base == "bash" || base == "dash" || base == "ksh" || base == "zsh";
}

bool isSwitchC(const char* argument) {
    return argument != nullptr && argument[0] == '/' && (argument[1] == 'c' || argument[1] == 'C') && argument[2] == '\0';
}

// The child's side of the start: the sysop's terminal as its standard
// streams, the signals a shell expects, then the program. A failed exec
// reports errno through `report` (close-on-exec, so a good start closes it).
[[noreturn]] void startChild(const std::string& hostPath, std::vector<char*>& argv, int report) {
    if (pc::hostConsole.active && pc::hostConsole.inFd >= 0 && pc::hostConsole.outFd >= 0) {
        ::dup2(pc::hostConsole.inFd, STDIN_FILENO);
        ::dup2(pc::hostConsole.outFd, STDOUT_FILENO);
        ::dup2(pc::hostConsole.outFd, STDERR_FILENO);
    } else {
        // No sysop's terminal: standard input and output may be the caller's
        // line (stdio, or the socket a BBS package or socat hands over), and
        // a program started for the sysop, a shell above all, must not talk
        // to the caller. Standard error stays: it is the door's log.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            if (null > STDERR_FILENO) ::close(null);
        }
    }
    // The platform ignores SIGPIPE for its sockets and printers; a child
    // program must not inherit that.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(hostPath.c_str(), argv.data());
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

int failed(int spawnError) {
    execState.lastSpawnError = spawnError;
    return -1;
}

}  // namespace

const char* hostShell() {
    const char* shell = std::getenv("SHELL");
    return shell != nullptr && shell[0] == '/' ? shell : "/bin/sh";
}

const char* getEnvironment(const char* name) {
    if (name == nullptr) return nullptr;
    const char* value = std::getenv(name);
    if (std::strcmp(name, "COMSPEC") == 0 && (value == nullptr || value[0] == '\0')) return hostShell();
    if (value == nullptr || std::strcmp(name, "PATH") != 0) return value;
    // A PATH that has ';' already was written for DOS programs and stands.
    // Otherwise each ':' of the host's list becomes ';', except the colon of
    // a drive letter that begins an element ("C:\DOS").
    std::string& path = execState.pathShown;
    path = value;
    if (path.find(';') != std::string::npos) return path.c_str();
    std::size_t elementStart = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != ':') continue;
        const bool driveColon = i == elementStart + 1 && std::isalpha(static_cast<unsigned char>(path[elementStart]));
        if (driveColon) continue;
        path[i] = ';';
        elementStart = i + 1;
    }
    return path.c_str();
}

int execProgram(const char* program, const char* const* arguments, int count) {
    execState.lastSpawnError = spawn_error::NONE;
    if (program == nullptr || program[0] == '\0' || count < 0) return failed(spawn_error::INVALID_ARGUMENT);
    std::string hostPath;
    if (mapPath(program, false, hostPath) != 0) return failed(spawn_error::NOT_FOUND);
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) return failed(spawnErrorOf(errno));
    if (!S_ISREG(st.st_mode)) return failed(spawn_error::ACCESS_DENIED);

    // The arguments as the child gets them. COMMAND.COM's "/c" is the host
    // shell's "-c", whose command is one argument: the rest joined by blanks,
    // as they would stand in a DOS command tail.
    std::vector<std::string> words;
    std::size_t tail = 0;
    words.push_back(hostPath);
    if (count > 0 && isSwitchC(arguments[0]) && isHostShell(hostPath)) {
        std::string command;
        for (int i = 1; i < count; ++i) {
            if (arguments[i] == nullptr || arguments[i][0] == '\0') continue;
            if (!command.empty()) command += ' ';
            command += arguments[i];
        }
        words.push_back("-c");
        words.push_back(command);
        tail = command.size() + 3;
    } else {
        for (int i = 0; i < count; ++i) {
            if (arguments[i] == nullptr) return failed(spawn_error::INVALID_ARGUMENT);
            words.push_back(arguments[i]);
            tail += std::strlen(arguments[i]) + 1;
        }
    }
    if (tail > COMMAND_TAIL_MAX) return failed(spawn_error::ARGUMENTS_TOO_LONG);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return failed(spawnErrorOf(errno));
    pc::releaseHostConsole();
    // As system() does: the terminal's interrupt and quit keys are the
    // child's while it runs, not the waiting door's.
    struct sigaction ignore {}, oldInt {}, oldQuit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    const pid_t child = ::fork();
    if (child == 0) startChild(hostPath, argv, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    int result = -1;
    if (child < 0) {
        execState.lastSpawnError = spawnErrorOf(forkError);
    } else {
        int childError = 0;
        ssize_t got;
        do got = ::read(report[0], &childError, sizeof childError);
        while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t waited;
        do waited = ::waitpid(child, &status, 0);
        while (waited < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof childError)) {
            execState.lastSpawnError = spawnErrorOf(childError);
        } else if (waited == child) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? (128 + WTERMSIG(status)) & 0xFF : 0;
            execState.lastExitCode = result;
            ++execState.programsRun;
        }
    }
    ::close(report[0]);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    pc::reclaimHostConsole();
    return result;
}

void resetExec() { execState = ExecState{}; }

}  // namespace dos
