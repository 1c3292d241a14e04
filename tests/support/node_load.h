// Many nodes of one board at once, the board's folder reached by each node
// through one of several roots (the same folder, or mounts of one shared
// volume on "machines" of their own): qvxdemo sessions with telnet callers
// sharing one caller log, and qvxlog writers. What went wrong comes back as
// a list of problems, so that a test and a benchmark can both use it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

inline constexpr std::size_t CALLER_LOG_LINE = 64;   // 62 columns and CR LF

// "NODE01" ...
std::string nodeName(int node);
// The sample board, fresh, at `root` (C:\ of the board).
void laySampleBoard(const std::string& root);
// Node folders C:\QVX\NODEnn for nodes 1..count, each with its own exchange
// and user files; the rest is the host's, found through QVXDAT.
void layNodeFolders(const std::string& root, int count);
// The caller-log line a finished demo session writes for `answer`.
std::string demoAnswerLine(const std::string& answer);

struct NodeRun {
    int node = 0;
    std::string root;   // the root this node reached the board through
    bool answered = false;
    int status = -1;
    std::string seen, err;
};

// One session on every node 1..count at once, node n through root
// roots[(n - 1) % roots.size()], each caller on a thread of its own typing
// its node's name as the answer; back when every door has ended. The callers
// wait at the prompt until every one has reached it and then answer at the
// same moment, so that the doors write the caller log at once.
std::vector<NodeRun> runDemoSessions(const std::vector<std::string>& roots, int count, double seconds = 60);

// Each session answered, ended with 0 and said nothing on standard error;
// its answer in the log after `before` once, in a line of its own; the log
// `before` plus one whole line a session.
std::vector<std::string> sessionProblems(const std::string& log, const std::string& before,
                                         const std::vector<NodeRun>& runs);

struct LogWriterRun {
    std::string root, tag;
    int status = -1;
    std::string err;
};

// qvxlog through each root at once, `lines` lines each on its standard
// input ("<tag> <n>", n from 1), tags A, B, ... by root.
std::vector<LogWriterRun> runLogWriters(const std::vector<std::string>& roots, int lines);
// Every writer ended with 0, each line in the log once, whole, and each
// writer's in its own order.
std::vector<std::string> logWriterProblems(const std::string& log, const std::string& before,
                                           const std::vector<LogWriterRun>& runs, int lines);

}  // namespace testsupport
