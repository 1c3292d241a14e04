// Helpers shared by the tests: temporary folders, whole files, and running
// a program as a real process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool writeWholeFile(const std::string& path, const std::string& bytes);
// The file's bytes; `ok` false when it can't be read.
std::string readWholeFile(const std::string& path, bool* ok = nullptr);
bool fileExists(const std::string& path);

struct ProgramResult {
    int status = -1;        // exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    bool timedOut = false;  // killed after ProgramOptions::timeoutMs
};

struct ProgramOptions {
    std::string workDir;                 // current folder of the child (empty: ours)
    std::vector<std::string> env;        // NAME=VALUE added to (or replacing in) our environment
    long fileSizeLimit = -1;             // RLIMIT_FSIZE in bytes, -1 none
    std::string input;                   // fed to standard input
    // Called on a thread of its own with the child's process id while it runs
    // (to send it signals, or to change its files under it).
    std::function<void(int pid)> whileRunning;
    // A safety net for a program that might hang: killed after this many
    // milliseconds (0: never), and the result says so.
    int timeoutMs = 0;
};

// Runs the program with the arguments and waits for it.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options = {});

// Path of a program this build made (QVX_BINARY_DIR/name).
std::string builtProgram(const std::string& name);

// A forked child that keeps what it inherited until told to go on, then
// exits with whether `check`, run in the child, holds.
class WaitingChild {
public:
    explicit WaitingChild(const std::function<bool()>& check = {});
    ~WaitingChild();   // lets a child not yet finished go on and waits for it
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;
    bool started() const { return pid_ > 0; }
    // Tells the child to go on and waits for it: whether it exited with 0.
    bool finish();

private:
    int go_[2] = {-1, -1};
    int pid_ = -1;
};

}  // namespace testsupport
