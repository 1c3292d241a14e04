// The library's folders are layers: a file includes headers of its own
// folder and of the folders below it, never of one above, and the platform
// includes no library code at all. The order is the build's (QVX_LIBRARY_DIRS,
// bottom first) and CODE-MAP.md states it; this test reads every source file
// that is not a test and names each include that goes up, with its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Bottom first: the platform, then the library's folders as the build lists them.
std::vector<std::string> layerOrder() {
    std::vector<std::string> order{"platform"};
    std::istringstream dirs(QVX_LIBRARY_DIRS);
    for (std::string dir; dirs >> dir;) order.push_back(dir);
    return order;
}

bool isTest(const fs::path& file) {
    const std::string stem = file.stem().string();
    return stem.ends_with("_test") || stem.ends_with("_test_drive");
}

struct Include {
    std::string file;   // relative to the source root
    int line;
    std::string target;  // as written
};

// Every quoted include of the non-test sources of one folder of `tree`.
std::vector<Include> includesOf(const fs::path& tree, const std::string& folder) {
    std::vector<Include> found;
    const fs::path root = tree / folder;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || isTest(path)) continue;
        if (path.extension() != ".h" && path.extension() != ".cpp") continue;
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    static const std::regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const fs::path& path : files) {
        std::ifstream in(path);
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch match;
            if (std::regex_search(text, match, INCLUDE)) {
                found.push_back({folder + "/" + path.filename().string(), line, match[1]});
            }
        }
    }
    return found;
}

// Each include of `tree` that names no layer or one above its own file's,
// as "file:line: what is wrong".
std::vector<std::string> wrongIncludes(const fs::path& tree, const std::vector<std::string>& order) {
    std::map<std::string, std::size_t> rank;
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;

    std::vector<std::string> wrong;
    for (const std::string& folder : order) {
        for (const Include& include : includesOf(tree, folder)) {
            const std::size_t slash = include.target.find('/');
            const std::string where = include.file + ":" + std::to_string(include.line) + ": ";
            if (slash == std::string::npos) {
                wrong.push_back(where + "\"" + include.target + "\" names no folder (includes name their folder)");
                continue;
            }
            const std::string to = include.target.substr(0, slash);
            const auto target = rank.find(to);
            if (target == rank.end()) {
                wrong.push_back(where + "\"" + include.target + "\" is not a header of the library's layers");
            } else if (target->second > rank[folder]) {
                wrong.push_back(where + "\"" + include.target + "\": " + to + "/ is a layer above " + folder + "/");
            }
        }
    }
    return wrong;
}

TEST(Layers, NoFileIncludesAHeaderOfAFolderAboveItsOwn) {
    const std::vector<std::string> wrong = wrongIncludes(QVX_SOURCE_DIR, layerOrder());
    std::string report;
    for (const std::string& line : wrong) report += line + "\n";
    EXPECT_TRUE(wrong.empty()) << report;
}

TEST(Layers, TheCodeMapStatesTheBuildsOrder) {
    std::ifstream in(fs::path(QVX_SOURCE_DIR) / "CODE-MAP.md");
    std::stringstream text;
    text << in.rdbuf();
    std::string stated;
    for (const std::string& layer : layerOrder()) stated += (stated.empty() ? "`" : " < `") + layer + "/`";
    EXPECT_NE(text.str().find(stated), std::string::npos) << "CODE-MAP.md should state the layers as: " << stated;
}

// The check itself, on a small tree: an include that goes up, one that
// names no folder and one into a folder that is no layer are each named with
// their file and line; includes downwards, within a folder and in tests pass.
TEST(Layers, AWrongIncludeIsNamedWithItsFileAndLine) {
    const testsupport::TempDir dir;
    const fs::path tree = dir.path();
    auto write = [&](const std::string& name, const std::string& text) {
        fs::create_directories((tree / name).parent_path());
        std::ofstream(tree / name) << text;
    };
    write("low/a.h", "#pragma once\n#include \"low/b.h\"\n");
    write("low/b.h", "#pragma once\n");
    write("low/a.cpp", "#include \"low/a.h\"\n\n#include \"high/c.h\"\n#include \"d.h\"\n");
    write("low/a_test.cpp", "#include \"high/c.h\"\n");
    write("high/c.h", "#pragma once\n#include \"low/a.h\"\n#include \"tools/x.h\"\n");
    const std::vector<std::string> wrong = wrongIncludes(tree, {"low", "high"});
    ASSERT_EQ(wrong.size(), 3u);
    EXPECT_EQ(wrong[0], "low/a.cpp:3: \"high/c.h\": high/ is a layer above low/");
    EXPECT_EQ(wrong[1], "low/a.cpp:4: \"d.h\" names no folder (includes name their folder)");
    EXPECT_EQ(wrong[2], "high/c.h:3: \"tools/x.h\" is not a header of the library's layers");
}

}  // namespace
