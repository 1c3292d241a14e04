#include "tests/support/node_load.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"

namespace testsupport {

namespace {

constexpr std::size_t LOG_TEXT = CALLER_LOG_LINE - 2;
// The colour prompt's input field, as the caller sees it.
constexpr char PROMPT_FIELD[] = "? (\x1b[30C)\x1b[31D";

std::string mainOf(const std::string& root) { return root + "/qvx/main"; }

// The door of a node on a port no other test takes. Something outside may
// still take it before the door binds it: the door then ends at once saying
// it cannot use the line, and is started again on another.
constexpr int START_ATTEMPTS = 4;

int connectToNewDoor(ChildProgram& door, const std::string& root, int node) {
    const std::string folder = root + "/qvx/" + nodeName(node);
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        const int port = freeLoopbackPort();
        if (!door.start(builtProgram("qvxdemo"), {}, folder,
                        {"DOS_DRIVE_C=" + root, "DOS_CONSOLE=none",
                         "DOS_COM1=telnet-listen:127.0.0.1:" + std::to_string(port),
                         "QVXDAT=C:\\QVX\\MAIN\\QUORVEX.DAT", "QVXDRIVE=C:", "QVXDIR=\\QVX\\" + nodeName(node)})) {
            return -1;
        }
        // The door binds its port after boot and start-up, which on a
        // network folder take a round trip per file.
        const int fd = connectLoopback(port, 15);
        if (fd >= 0) return fd;
        if (door.wait(1) != 1 || door.errorOutput().find("cannot use") == std::string::npos) return -1;
    }
    return -1;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string logLineOf(const std::string& text) {
    std::string line = text.substr(0, LOG_TEXT);
    line.resize(LOG_TEXT, ' ');
    return line + "\r\n";
}

// The log after `before`, whole lines only: a problem when it is not.
bool wholeLines(const std::string& log, const std::string& before, std::vector<std::string>& problems) {
    if (log.compare(0, before.size(), before) != 0) {
        problems.push_back("the log's earlier lines changed");
        return false;
    }
    if ((log.size() - before.size()) % CALLER_LOG_LINE != 0) problems.push_back("the log does not end in whole lines");
    for (std::size_t at = before.size(); at + CALLER_LOG_LINE <= log.size(); at += CALLER_LOG_LINE) {
        if (log.compare(at + LOG_TEXT, 2, "\r\n") != 0) {
            problems.push_back("a torn line at byte " + std::to_string(at));
            return false;
        }
    }
    return true;
}

}  // namespace

std::string nodeName(int node) {
    const std::string number = std::to_string(node);
    return "NODE" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

void laySampleBoard(const std::string& root) {
    std::error_code ignored;
    std::filesystem::remove_all(root + "/qvx", ignored);
    std::filesystem::copy(QVX_SOURCE_DIR "/examples/host", root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

void layNodeFolders(const std::string& root, int count) {
    for (int node = 1; node <= count; ++node) {
        const std::string folder = root + "/qvx/" + nodeName(node);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(mainOf(root) + "/quorvex.sys", folder + "/quorvex.sys",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(mainOf(root) + "/users.sys", folder + "/users.sys",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

std::string demoAnswerLine(const std::string& answer) { return logLineOf("      Favourite colour: " + answer); }

namespace {

// Every caller at the prompt (or given up on it) before any answers.
struct AtThePrompt {
    std::mutex lock;
    std::condition_variable arrived;
    int waiting;
    void arriveAndWait(double seconds) {
        std::unique_lock<std::mutex> held(lock);
        if (--waiting == 0) arrived.notify_all();
        arrived.wait_for(held, std::chrono::duration<double>(seconds), [this] { return waiting <= 0; });
    }
};

}  // namespace

std::vector<NodeRun> runDemoSessions(const std::vector<std::string>& roots, int count, double seconds) {
    std::vector<NodeRun> runs(static_cast<std::size_t>(count));
    std::vector<std::thread> callers;
    AtThePrompt prompt{{}, {}, count};
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&runs, &roots, &prompt, i, seconds] {
            NodeRun& run = runs[static_cast<std::size_t>(i)];
            run.node = i + 1;
            run.root = roots[static_cast<std::size_t>(i) % roots.size()];
            auto door = std::make_unique<ChildProgram>();
            {
                LineCaller caller(connectToNewDoor(*door, run.root, run.node), true);
                const bool asked = caller.waitFor(PROMPT_FIELD, seconds);
                prompt.arriveAndWait(seconds);
                if (asked) {
                    caller.type(nodeName(run.node) + "\r");
                    run.answered = true;
                    caller.waitForHangUp(seconds);
                }
                run.seen = caller.received();
            }
            run.status = door->wait(seconds);
            run.err = door->errorOutput();
        });
    }
    for (std::thread& t : callers) t.join();
    return runs;
}

std::vector<std::string> sessionProblems(const std::string& log, const std::string& before,
                                         const std::vector<NodeRun>& runs) {
    std::vector<std::string> problems;
    if (!wholeLines(log, before, problems)) return problems;
    if (log.size() != before.size() + runs.size() * CALLER_LOG_LINE) {
        problems.push_back(std::to_string((log.size() - before.size()) / CALLER_LOG_LINE) + " lines for " +
                           std::to_string(runs.size()) + " sessions");
    }
    for (const NodeRun& run : runs) {
        const std::string name = nodeName(run.node) + " (through " + run.root + ")";
        if (!run.answered) problems.push_back(name + ": never asked for the colour");
        if (run.status != 0) problems.push_back(name + ": ended with " + std::to_string(run.status) + ": " + run.err);
        if (run.status == 0 && !run.err.empty()) problems.push_back(name + ": said " + run.err);
        const std::string line = demoAnswerLine(nodeName(run.node));
        const std::size_t at = log.find(line, before.size());
        if (at == std::string::npos) {
            problems.push_back(name + ": the answer is not in the log");
        } else if ((at - before.size()) % CALLER_LOG_LINE != 0) {
            problems.push_back(name + ": the answer out of place");
        } else if (occurrences(log, line) != 1) {
            problems.push_back(name + ": the answer more than once");
        }
    }
    return problems;
}

std::vector<LogWriterRun> runLogWriters(const std::vector<std::string>& roots, int lines) {
    std::vector<LogWriterRun> runs(roots.size());
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        writers.emplace_back([&runs, &roots, i, lines] {
            LogWriterRun& run = runs[i];
            run.root = roots[i];
            run.tag = std::string(1, static_cast<char>('A' + i));
            std::string input;
            for (int n = 1; n <= lines; ++n) input += run.tag + " " + std::to_string(n) + "\n";
            ProgramOptions options;
            options.env = {"DOS_DRIVE_C=" + run.root, "DOS_CONSOLE=none"};
            options.input = input;
            options.workDir = mainOf(run.root);
            options.timeoutMs = 300000;
            const ProgramResult r = runProgram(builtProgram("qvxlog"), {mainOf(run.root) + "/quorvex.dat"}, options);
            run.status = r.status;
            run.err = r.err;
        });
    }
    for (std::thread& t : writers) t.join();
    return runs;
}

std::vector<std::string> logWriterProblems(const std::string& log, const std::string& before,
                                           const std::vector<LogWriterRun>& runs, int lines) {
    std::vector<std::string> problems;
    for (const LogWriterRun& run : runs) {
        if (run.status != 0) problems.push_back(run.tag + ": ended with " + std::to_string(run.status) + ": " + run.err);
    }
    if (!wholeLines(log, before, problems)) return problems;
    std::map<std::string, int> next;   // each writer's next line, in its order
    for (const LogWriterRun& run : runs) next[run.tag] = 1;
    std::size_t lost = 0;
    for (std::size_t at = before.size(); at + CALLER_LOG_LINE <= log.size(); at += CALLER_LOG_LINE) {
        const std::string text = log.substr(at, LOG_TEXT);
        const std::size_t blank = text.find(' ');
        const std::string tag = text.substr(0, blank);
        const auto it = next.find(tag);
        if (it == next.end() || blank == std::string::npos) {
            problems.push_back("a line no writer wrote: " + text);
            continue;
        }
        const int n = std::atoi(text.c_str() + blank + 1);
        if (n < it->second) problems.push_back(tag + " " + std::to_string(n) + ": twice or out of order");
        if (n > it->second) lost += static_cast<std::size_t>(n - it->second);
        it->second = n + 1;
    }
    for (const auto& [tag, n] : next) {
        if (n <= lines) lost += static_cast<std::size_t>(lines + 1 - n);
    }
    if (lost > 0) problems.push_back(std::to_string(lost) + " lines lost");
    return problems;
}

}  // namespace testsupport
