// Runs that end before a message base is touched: the usage screen, --help and --version, the
// tags file check, a faulty purge-days option, and the checks on the base files. None of them
// may change anything in the folder.
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

TEST(StartupScreen, NoArgumentsShowsUsageWithOrWithoutTagsFile) {
    for (bool with_tags : {false, true}) {
        SCOPED_TRACE(with_tags ? "tags file present" : "no tags file");
        ScopedTempDir dir;
        if (with_tags) {
            write_text_file(dir.file("TAGS.KOR"), tags_text({"---"}));
        }
        write_file(dir.file("msgs"), build_base({message(1)}));
        FolderBefore before = folder_before(dir.path);

        RunResult run = run_ka_vex(dir.path, {});

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, banner_screen() + usage_screen());
        EXPECT_TRUE(untouched(before));
    }
}

TEST(StartupScreen, HelpAloneShowsUsageAndSucceeds) {
    for (const char* word : {"--help", "-h"}) {
        SCOPED_TRACE(word);
        ScopedTempDir dir;  // no tags file and no base: neither is looked for

        RunResult run = run_ka_vex(dir.path, {word});

        EXPECT_EQ(run.exit_code, 0);
        // The usage screen, then the fuller help.
        std::string usage = banner_screen() + usage_screen();
        EXPECT_EQ(run.output.substr(0, usage.size()), usage);
        EXPECT_GT(run.output.size(), usage.size());
        EXPECT_TRUE(list_files(dir.path).empty());
    }
}

TEST(StartupScreen, VersionPrintsThePackageVersionThenTheTitleLine) {
    ScopedTempDir dir;

    RunResult run = run_ka_vex(dir.path, {"--version"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, crlf({"ka-vex " KA_VEX_VERSION,
                                "Vi♦Var   Version 1.4  Message base packer for bulletin boards"}));
    EXPECT_TRUE(list_files(dir.path).empty());
}

// The fuller help says what P drops, which the usage line "private messages" does not, and names
// every family of exit codes.
TEST(StartupScreen, HelpSaysWhatPDropsAndListsTheExitCodes) {
    ScopedTempDir dir;

    RunResult run = run_ka_vex(dir.path, {"--help"});

    EXPECT_NE(run.output.find("What p drops: not only private messages."), std::string::npos);
    size_t exit_codes = run.output.find("\r\nExit codes:\r\n");
    ASSERT_NE(exit_codes, std::string::npos);
    for (const char* code : {"0", "1", "n", "99", "98", "128+n"}) {
        EXPECT_NE(run.output.find("\r\n  " + std::string(code) + " ", exit_codes),
                  std::string::npos)
            << code;
    }
    EXPECT_NE(run.output.find("101: the screen"), std::string::npos);
}

// A tags file with an LF that does not follow a CR: the run goes on with the tags read as ever
// (so the second tag cuts nothing), after one line that names the file and its conversion. A
// CR LF file shows no such line, and its second tag cuts the message.
TEST(StartupScreen, TagsFileWithLineFeedsAloneIsNamedBeforeThePack) {
    struct {
        const char* what;
        const char* file_name;
        std::string text;
        bool warned;
    } const cases[] = {
        {"LF line ends", "TAGS.KOR", "--- Relay\n * Origin:\n", true},
        {"the name on disk in the command", "tags.kor", "--- Relay\n * Origin:\n", true},
        {"one LF after a CR LF", "TAGS.KOR", "--- Relay\r\n\n * Origin:\r\n", true},
        {"CR LF line ends", "TAGS.KOR", "--- Relay\r\n * Origin:\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_text_file(dir.file(c.file_name), c.text);
        write_file(dir.file("msgs"),
                   build_base({message(1, "Hello.\r--- Relay\r * Origin: Somewhere\r")}));

        RunResult run = run_ka_vex(dir.path, {"msgs", "NOINDEX"});

        // The line names the file and gives the command that converts it, that file named.
        Screen expected = banner_screen();
        if (c.warned) {
            expected += tags_lf_line(c.file_name);
        }
        expected += progress_text("MSGS", 0) + report_screen(0, 0, 0, 0);
        if (c.warned) {
            // Nothing was cut: the base stays as it was.
            expected += nothing_changed_line("MSGS", false);
        }
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(shows(run.output, expected));
        Bytes packed = read_file(dir.file("msgs"));
        bool second_tag_kept =
            std::string(packed.begin(), packed.end()).find(" * Origin:") != std::string::npos;
        EXPECT_EQ(second_tag_kept, c.warned);
    }
}

// Runs that stop with a message and exit code 1. Each folder starts with a tags file (unless
// the case removes it) and a well-formed base "msgs" with its index.
struct StopCase {
    const char* what;
    std::vector<std::string> arguments;
    bool tags_file;
    bool base;
    bool index;
    int base_bytes;  // the base cut to this length; -1: the whole base
    Screen screen_after_banner;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.what;
}

class StopsBeforeTouchingFiles : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopsBeforeTouchingFiles, ShowsItsMessageAndLeavesTheFolder) {
    const StopCase& c = GetParam();
    ScopedTempDir dir;
    if (c.tags_file) {
        write_text_file(dir.file("TAGS.KOR"), tags_text({"---", " * Origin:"}));
    }
    if (c.base) {
        Bytes base = build_base({message(1), killed(message(2))});
        if (c.base_bytes >= 0) {
            base.resize(static_cast<size_t>(c.base_bytes));
        }
        write_file(dir.file("msgs"), base);
    }
    if (c.index) {
        write_file(dir.file("msgs.ndx"), index_bytes({2, -3}, 64));
    }
    write_file(dir.file("msgs.bak"), Bytes(300, 'b'));  // a stale backup stays too
    FolderBefore before = folder_before(dir.path);

    RunResult run = run_ka_vex(dir.path, c.arguments);

    EXPECT_EQ(run.exit_code, 1);
    Screen screen = c.tags_file ? c.screen_after_banner : no_tags_line(dir.path);
    EXPECT_TRUE(shows(run.output, banner_screen() + screen));
    EXPECT_TRUE(untouched(before));
}

const Screen k_no_tags = std::string("(the line naming the folder looked in)");
const std::string k_bad_days = "Error in Purge Days Specification";

INSTANTIATE_TEST_SUITE_P(
    Cases, StopsBeforeTouchingFiles,
    ::testing::Values(
        StopCase{"NoTagsFile", {"msgs"}, false, true, true, -1, k_no_tags},
        // The tags check comes before the options are read.
        StopCase{"NoTagsFileAndBadDays", {"msgs", "DX"}, false, true, true, -1, k_no_tags},
        StopCase{"DaysNotDigits", {"msgs", "S", "DX"}, true, true, true, -1, k_bad_days},
        StopCase{
            "DaysWithLetterAfterDigit", {"msgs", "d1a", "N"}, true, true, true, -1, k_bad_days},
        StopCase{"WordStartingWithD", {"msgs", "DELETE"}, true, true, true, -1, k_bad_days},
        // A bad D option wins even when the base does not exist.
        StopCase{
            "BadDaysBeforeBaseCheck", {"nothere", "D7", "D1A"}, true, false, false, -1, k_bad_days},
        StopCase{"MissingBase",
                 {"nothere", "S"},
                 true,
                 true,
                 true,
                 -1,
                 crlf({"Unable to find : NOTHERE"})},
        StopCase{"MissingIndex",
                 {"msgs", "S"},
                 true,
                 true,
                 false,
                 -1,
                 crlf({"Unable to find : MSGS.NDX"})},
        // The first argument is the base path even when it reads like an option.
        StopCase{
            "OptionWordAsBasePath", {"s", "S"}, true, true, true, -1, crlf({"Unable to find : S"})},
        StopCase{"BaseShorterThanOneBlock",
                 {"msgs"},
                 true,
                 true,
                 true,
                 127,
                 Said{"has no header", {"MSGS"}}},
        StopCase{"EmptyBase",
                 {"msgs", "NOINDEX"},
                 true,
                 true,
                 false,
                 0,
                 Said{"has no header", {"MSGS"}}}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.what); });

// Bases refused by name before anything is moved: a directory is no base, and a base of more
// than 2^24 blocks has block numbers that an index entry cannot hold exactly (a sparse file
// stands in for it; it is compared by size, being too large to read whole).
TEST(StartupScreen, BasesThatCannotBePackedAreRefused) {
    ScopedTempDir dir;
    write_text_file(dir.file("TAGS.KOR"), "");
    std::filesystem::create_directory(dir.file("msgs"));
    FolderBefore before = folder_before(dir.path);

    RunResult run = run_ka_vex(dir.path, {"msgs", "NOINDEX"});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(shows(run.output, banner_screen() + folder_given_line("MSGS", "msgs")));
    EXPECT_TRUE(untouched(before));

    std::filesystem::remove(dir.file("msgs"));
    const uint64_t too_large = ((uint64_t{1} << 24) + 1) * 128;
    write_file(dir.file("msgs"), build_base({message(1)}));
    ASSERT_EQ(::truncate(dir.file("msgs").c_str(), static_cast<off_t>(too_large)), 0);

    run = run_ka_vex(dir.path, {"msgs", "NOINDEX"});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(shows(run.output, banner_screen() + Said{"too large", {"MSGS"}}));
    EXPECT_EQ(list_files(dir.path), (std::vector<std::string>{"TAGS.KOR", "msgs"}));
    EXPECT_EQ(std::filesystem::file_size(dir.file("msgs")), too_large);
}
}  // namespace
