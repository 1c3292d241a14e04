// Header-only: a tmux server of the test's own, on a socket named for the
// test process, for whole-program tests that look at a program's screen the
// way a sysop at a terminal would. Ended with the object.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

struct Tmux {
    explicit Tmux(const std::string& name) : socket(name + "-" + std::to_string(getpid())) {}
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux() { run({"kill-server"}); }

    ProgramResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"-L", socket};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram("/usr/bin/tmux", all, {.timeoutMs = 10000});
    }
    // The pane as text, and as rows without their trailing blanks.
    std::string screen() const { return run({"capture-pane", "-p"}).out; }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        const std::string all = screen();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string row = all.substr(start, end - start);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            out.push_back(row);
            start = end + 1;
        }
        return out;
    }
    // Polls the pane until `text` shows, for up to `seconds`.
    bool shows(const std::string& text, double seconds = 10) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> args{"send-keys"};
        args.insert(args.end(), names.begin(), names.end());
        run(args);
    }
    int panePid() const { return std::atoi(run({"display-message", "-p", "#{pane_pid}"}).out.c_str()); }

    const std::string socket;
};

}  // namespace testsupport
