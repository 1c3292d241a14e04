// A door in a child process and its caller on a real socket: what the
// whole-program tests of doors share. The caller reads until a text has
// arrived, answers telnet's negotiation by ignoring it (a door must work with
// a client that agrees to nothing), and can hang up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/loopback.h"

namespace testsupport {


// A program of this build in a child process, in `workDir`, with the DOS_
// settings given (the test's own DOS_ settings dropped) and standard input
// from /dev/null unless `stdinFd` is given.
class ChildProgram {
public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    ~ChildProgram();   // kills a child still running

    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const std::vector<std::string>& env, int stdinFd = -1, int stdoutFd = -1);
    // The exit status (128 + signal when killed), or -1 while still running
    // after `seconds`.
    int wait(double seconds);
    pid_t pid() const { return pid_; }
    // What the child wrote on standard error (read after wait).
    std::string errorOutput() const;

private:
    pid_t pid_ = -1;
    std::string errPath_;
};

class LineCaller {
public:
    explicit LineCaller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
    LineCaller(const LineCaller&) = delete;
    LineCaller& operator=(const LineCaller&) = delete;
    ~LineCaller() { hangUp(); }

    bool connected() const { return fd_ >= 0; }
    // Reads until `text` is in what arrived since the start; false after
    // `seconds` or when the line closes first.
    bool waitFor(const std::string& text, double seconds = 20);
    // True when the door closes the line within `seconds`.
    bool waitForHangUp(double seconds);
    void type(const std::string& keys);
    // Hangs up as far as the door can tell (it reads the end of the line),
    // while still reading what the door sends after it: whatever the door
    // says to a caller it should know is gone shows up in received().
    void stopSending();
    void hangUp();
    // What arrived, telnet commands taken out.
    const std::string& received() const { return data_; }

private:
    bool readSome(int timeoutMs);   // false on end of line
    int fd_;
    bool telnet_;
    int iacState_ = 0;
    std::string data_;
};

}  // namespace testsupport
