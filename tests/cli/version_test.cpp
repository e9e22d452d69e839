// The version is set once, by the project in CMake: every version the documents name, the newest
// entry of the changelog and what --version prints must be that one.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "split_run.h"
#include "temp_dir.h"

namespace {

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(KA_VEX_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

TEST(Version, EveryVersionNamedIsTheOneTheBuildSets) {
    const std::string version = KA_VEX_VERSION;
    // Every three-part version in the reader's documents, also inside a name (ka-vex_1.4.1_amd64).
    const std::regex three_parts(R"((^|[^0-9.])(\d+\.\d+\.\d+)(?![0-9]))");
    for (const char* name : {"README.md", "man/ka-vex.1"}) {
        std::string text = source_file(name);
        int named = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), three_parts);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ((*it)[2].str(), version) << name;
            ++named;
        }
        EXPECT_GT(named, 0) << name << " names the version";
    }
    // The manual's title line: .TH KA-VEX 1 date "Ka-Vex VERSION" ...
    std::smatch title;
    std::string manual = source_file("man/ka-vex.1");
    ASSERT_TRUE(
        std::regex_search(manual, title, std::regex(R"re(\.TH \S+ 1 "[^"]*" "Ka-Vex ([^"]+)")re")));
    EXPECT_EQ(title[1], version);
    // The changelog's newest entry comes first.
    std::smatch entry;
    std::string changelog = source_file("packaging/changelog");
    ASSERT_TRUE(std::regex_search(changelog, entry, std::regex(R"re(^ka-vex \(([^)]+)\))re")));
    EXPECT_EQ(entry[1], version);

    ScopedTempDir dir;
    SplitRun run = run_split(dir.path, {"--version"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find("\r\n")), "ka-vex " + version);
}

}  // namespace
