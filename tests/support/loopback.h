// Loopback TCP for whole-program tests and benchmarks: a port for a door to
// listen on that no other test takes meanwhile, and a caller's connection to
// it while the door starts up.
// Header-only, so that benchmarks, which do not link the test support
// library, share it too.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace testsupport {

inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

namespace detail {

inline constexpr int FIRST_USER_PORT = 1024;
inline constexpr int PORT_SPAN = 16384;               // ports handed out below the ephemeral range
inline constexpr int DEFAULT_EPHEMERAL_LOW = 32768;   // the kernel's default range starts here
inline constexpr char PORT_LOCKS[] = "/tmp/qvx-loopback-ports.lock";

// The first port the kernel hands out as a connection's local end.
inline int ephemeralLow() {
    int low = DEFAULT_EPHEMERAL_LOW;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &low) != 1) low = DEFAULT_EPHEMERAL_LOW;
        std::fclose(f);
    }
    return low;
}

// Whether nothing on the machine holds the port: no listener, and no
// connection of an earlier run still in TIME_WAIT on it.
inline bool bindable(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = loopbackAddress(port);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// One byte of the shared lock file per port, write-locked by the process
// that handed the port out until that process ends (an open file
// description's lock goes with its last close, a crash included).
inline bool setPortLock(int fd, int port, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

inline bool lockPort(int fd, int port) { return setPortLock(fd, port, F_WRLCK); }
inline void unlockPort(int fd, int port) { (void)setPortLock(fd, port, F_UNLCK); }

inline int openPortLocks() {
    int fd = open(PORT_LOCKS, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fchmod(fd, 0666);   // every user's tests on the machine share one file
        return fd;
    }
    // Another user's file that this one may not write: a file of our own,
    // which still keeps this user's parallel tests apart.
    const std::string own = std::string(PORT_LOCKS) + "." + std::to_string(getuid());
    return open(own.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace detail

// A TCP port on 127.0.0.1 for a door to listen on, -1 when none is left.
//
// Not a port the kernel calls free (bind to port 0): that one is in the
// ephemeral range, and between the asking and the door's bind the kernel may
// make it the local end of another test's connection (ctest runs tests in
// parallel), or of this test's own caller, which then connects to itself.
// The ports come from just below the ephemeral range instead, where the
// kernel never picks one by itself; each is handed to one process only (its
// byte of a shared lock file, held until that process ends), in turn, and
// only when nothing on the machine holds it.
inline int freeLoopbackPort() {
    struct Ports {
        std::mutex lock;
        int fd = -1;
        pid_t owner = -1;   // a forked child opens its own: the locks are the parent's
        int next = 0;
    };
    static Ports ports;
    const std::lock_guard<std::mutex> guard(ports.lock);
    if (ports.owner != getpid()) {
        if (ports.fd >= 0) close(ports.fd);
        ports.fd = detail::openPortLocks();
        ports.owner = getpid();
        ports.next = static_cast<int>(getpid() % detail::PORT_SPAN);   // processes start apart
    }
    const int high = detail::ephemeralLow();
    const int low = high - detail::PORT_SPAN > detail::FIRST_USER_PORT ? high - detail::PORT_SPAN : detail::FIRST_USER_PORT;
    if (ports.fd < 0 || high <= low) return -1;
    const int span = high - low;
    for (int tried = 0; tried < span; ++tried) {
        const int port = low + ports.next++ % span;
        if (!detail::lockPort(ports.fd, port)) continue;   // another process has it
        if (detail::bindable(port)) return port;
        detail::unlockPort(ports.fd, port);
    }
    return -1;
}

// Connects to 127.0.0.1:port, retrying while the door is still starting; -1
// after `seconds`. With `noDelay` small writes go out at once (latency runs).
inline int connectLoopback(int port, double seconds = 4, bool noDelay = false) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopbackAddress(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            if (noDelay) {
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            return fd;
        }
        close(fd);
        usleep(10000);
    }
    return -1;
}

}  // namespace testsupport
