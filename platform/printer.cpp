#include "platform/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform_state.h"
#include "platform/settings.h"

extern char** environ;

namespace pc {

PLATFORM_STATE(PrinterBios, printerBios);

namespace {

// How long closing a printer waits for its command to take the last bytes
// and end; a command that keeps running after that is left to finish alone.
inline constexpr int CLOSE_WAIT_STEPS = 200;
inline constexpr long CLOSE_WAIT_STEP_NS = 10'000'000;   // 10 ms

bool validPrinter(int printer) { return printer >= 0 && printer < PRINTERS; }

Printer& printerAt(int printer) { return printerBios.printers[static_cast<std::size_t>(printer)]; }

void readTarget(int printer, Printer& p) {
    const char name[] = {'L', 'P', 'T', static_cast<char>('1' + printer), '\0'};
    const char* value = setting(name);
    if (value == nullptr || *value == '\0') return;
    if (*value == '|') {
        const char* command = value + 1;
        while (*command == ' ') ++command;
        if (*command == '\0') {
            std::fprintf(stderr, "DOS_%s: no command after '|', no printer\n", name);
            return;
        }
        p.target = PrinterTarget::COMMAND;
        p.path = command;
        return;
    }
    p.target = PrinterTarget::FILE;
    p.path = value;
}

void readHeldState(int printer, Printer& p) {
    const char name[] = {'L', 'P', 'T', static_cast<char>('1' + printer), '_', 'S', 'T', 'A', 'T', 'U', 'S', '\0'};
    const char* value = setting(name);
    if (value == nullptr || *value == '\0' || std::strcmp(value, "ready") == 0) return;
    if (std::strcmp(value, "busy") == 0) {
        p.busy = true;
    } else if (std::strcmp(value, "paper-out") == 0) {
        p.paperOut = true;
    } else {
        std::fprintf(stderr, "DOS_%s: '%s' is not ready, busy or paper-out; ready\n", name, value);
    }
}

// Start the printer's command with a pipe on its standard input. Our end is
// non-blocking, so a command that stops reading makes the printer busy
// instead of stopping the program.
int startCommand(Printer& p) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing else of the door's: a spooler still running with the caller's
    // socket or a DOS handle open would keep them from closing.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const char* argv[] = {"/bin/sh", "-c", p.path.c_str(), nullptr};
    pid_t child = 0;
    const int failed = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (failed != 0) {
        ::close(ends[1]);
        return -1;
    }
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    p.child = child;
    return ends[1];
}

bool openTarget(Printer& p) {
    if (p.fd >= 0) return true;
    if (p.openFailed) return false;
    if (p.target == PrinterTarget::FILE) {
        p.fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    } else if (p.target == PrinterTarget::COMMAND) {
        p.fd = startCommand(p);
    }
    p.openFailed = p.fd < 0;
    return !p.openFailed;
}

// A write into a pipe whose command has ended would raise SIGPIPE and end the
// program; here it is an I/O error of the printer. The signal is held back
// for the write and a pending one taken away again.
ssize_t writeWithoutSigpipe(int fd, const void* bytes, std::size_t count) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    ssize_t n;
    do {
        n = ::write(fd, bytes, count);
    } while (n < 0 && errno == EINTR);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        const struct timespec none {};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return n;
}

// A pipe with no room is a busy printer; one whose command has gone is an
// I/O error.
std::uint8_t pipeStatus(const Printer& p) {
    struct pollfd pfd {p.fd, POLLOUT, 0};
    if (::poll(&pfd, 1, 0) < 0) return lptstatus::READY;
    if ((pfd.revents & (POLLERR | POLLHUP)) != 0) return lptstatus::IO_ERROR | lptstatus::NOT_BUSY;
    if ((pfd.revents & POLLOUT) == 0) return lptstatus::SELECTED;
    return lptstatus::READY;
}

bool ready(std::uint8_t status) {
    return (status & lptstatus::NOT_BUSY) != 0 && (status & (lptstatus::OUT_OF_PAPER | lptstatus::IO_ERROR)) == 0;
}

void closePrinter(Printer& p) {
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
    if (p.child > 0) {
        for (int step = 0; step < CLOSE_WAIT_STEPS; ++step) {
            const pid_t done = ::waitpid(p.child, nullptr, WNOHANG);
            if (done == p.child || (done < 0 && errno != EINTR)) break;
            const struct timespec pause {0, CLOSE_WAIT_STEP_NS};
            ::nanosleep(&pause, nullptr);
        }
        p.child = 0;
    }
}

}  // namespace

void closePrinters() {
    for (Printer& p : printerBios.printers) closePrinter(p);
}

void installPrinters() {
    closePrinters();
    printerBios = PrinterBios{};
    std::uint16_t installed = 0;
    for (int i = 0; i < PRINTERS; ++i) {
        Printer& p = printerAt(i);
        readTarget(i, p);
        readHeldState(i, p);
        const bool present = p.target != PrinterTarget::NONE;
        poke16(bda::at(static_cast<std::uint16_t>(lptbda::PORTS + 2 * i)), present ? LPT_PORT_BASES[i] : 0);
        poke8(bda::at(static_cast<std::uint16_t>(lptbda::TIMEOUTS + i)), lptbda::DEFAULT_TIMEOUT);
        if (present) ++installed;
    }
    const FarPtr equipment = bda::at(bda::EQUIPMENT);
    poke16(equipment, static_cast<std::uint16_t>((peek16(equipment) & ~lptbda::EQUIPMENT_MASK) |
                                                 (installed << lptbda::EQUIPMENT_SHIFT)));
    writeVector(0x17, romAddressOf(int17));
}

std::uint8_t printerStatusByte(int printer) {
    if (!validPrinter(printer)) return lptstatus::NOT_ATTACHED;
    const Printer& p = printerAt(printer);
    if (p.target == PrinterTarget::NONE) return lptstatus::NOT_ATTACHED;
    if (p.paperOut) return lptstatus::OUT_OF_PAPER | lptstatus::IO_ERROR;
    if (p.busy) return lptstatus::SELECTED;
    if (p.openFailed || p.writeFailed) return lptstatus::IO_ERROR | lptstatus::NOT_BUSY;
    if (p.target == PrinterTarget::COMMAND && p.fd >= 0) return pipeStatus(p);
    return lptstatus::READY;
}

std::uint32_t printBytes(int printer, const std::uint8_t* bytes, std::uint32_t count, std::uint8_t& status) {
    status = printerStatusByte(printer);
    if (!ready(status) || count == 0) return 0;
    Printer& p = printerAt(printer);
    if (!openTarget(p)) {
        status = printerStatusByte(printer);
        return 0;
    }
    std::uint32_t put = 0;
    while (put < count) {
        const ssize_t n = writeWithoutSigpipe(p.fd, bytes + put, count - put);
        if (n > 0) {
            put += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            status = lptstatus::SELECTED;   // the command is behind: busy
            break;
        }
        p.writeFailed = true;
        status = printerStatusByte(printer);
        break;
    }
    p.printed += put;
    return put;
}

std::uint8_t printByte(int printer, std::uint8_t byte) {
    std::uint8_t status = 0;
    if (printBytes(printer, &byte, 1, status) == 1) return status;
    return static_cast<std::uint8_t>(status | lptstatus::TIMEOUT);
}

void setPrinterBusy(int printer, bool busy) {
    if (validPrinter(printer)) printerAt(printer).busy = busy;
}

void setPrinterPaperOut(int printer, bool paperOut) {
    if (validPrinter(printer)) printerAt(printer).paperOut = paperOut;
}

void int17(Registers& regs) {
    const int printer = regs.dx;
    switch (regs.ah()) {
    case lptfn::PRINT:
        regs.setAh(printByte(printer, regs.al()));
        break;
    case lptfn::INIT:
        // Initialising pulses the printer's reset line; a printer held in a
        // state by a test stays in it, but a failed write is forgotten.
        if (validPrinter(printer)) printerAt(printer).writeFailed = false;
        regs.setAh(printerStatusByte(printer));
        break;
    case lptfn::STATUS:
        regs.setAh(printerStatusByte(printer));
        break;
    default:
        break;   // the BIOS leaves every register as it was
    }
}

}  // namespace pc
