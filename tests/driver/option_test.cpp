#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "driver/command_line.h"

namespace {

// Every field of the options, in order. The structured binding names each field once, so a field
// added to PackOptions stops this from compiling until it is compared and shown here too.
auto fields_of(const PackOptions& o) {
    const auto& [skip_killed, purge_received, purge_aged, purge_days, keep_backups, no_index, today,
                 limit_messages, message_limit, keep_least, keep_count, weed_duplicates, dry_run,
                 undo, list_dropped] = o;
    return std::tie(skip_killed, purge_received, purge_aged, purge_days, keep_backups, no_index,
                    today, limit_messages, message_limit, keep_least, keep_count, weed_duplicates,
                    dry_run, undo, list_dropped);
}

bool same_options(const PackOptions& a, const PackOptions& b) {
    return fields_of(a) == fields_of(b);
}

std::string describe(const PackOptions& o) {
    return testing::PrintToString(fields_of(o));
}

TEST(ApplyOption, WordsSetTheirOptions) {
    auto with = [](auto change) {
        PackOptions o;
        change(o);
        return o;
    };
    auto limit = [&](int32_t n) {
        return with([n](PackOptions& o) {
            o.limit_messages = true;
            o.message_limit = n;
        });
    };
    auto days = [&](int32_t n) {
        return with([n](PackOptions& o) {
            o.purge_aged = true;
            o.purge_days = n;
        });
    };
    struct {
        std::vector<std::string> words;
        PackOptions expected;
    } const cases[] = {
        {{"s"}, with([](PackOptions& o) { o.skip_killed = true; })},
        {{"S"}, with([](PackOptions& o) { o.skip_killed = true; })},
        {{"p"}, with([](PackOptions& o) { o.purge_received = true; })},
        {{"n"}, with([](PackOptions& o) { o.keep_backups = false; })},
        {{"N", "n"}, with([](PackOptions& o) { o.keep_backups = false; })},  // twice as once
        {{"d14"}, days(14)},
        {{"D14"}, days(14)},
        {{"D014"}, days(14)},
        {{"D"}, days(0)},
        {{"d"}, days(0)},
        {{"D7", "D30"}, days(30)},  // the last D decides
        {{"D30", "D"}, days(0)},
        {{"D40000"}, days(40000)},  // no 16-bit wrap
        {{"D2147483647"}, days(2147483647)},
        {{"D2147483648"}, days(2147483647)},
        {{"D12345678901234567890"}, days(2147483647)},  // saturates
        {{"D0000000000000000000014"}, days(14)},        // leading zeros are no overflow
        {{"noindex"}, with([](PackOptions& o) { o.no_index = true; })},
        {{"NoIndex"}, with([](PackOptions& o) { o.no_index = true; })},
        {{"NOINDEX"}, with([](PackOptions& o) { o.no_index = true; })},
        {{"m500"}, limit(500)},
        {{"M0"}, limit(0)},
        {{"M007"}, limit(7)},
        {{"M9", "M3"}, limit(3)},                        // the last M decides
        {{"M99999999999999999999"}, limit(2147483647)},  // saturates
        {{"--dry-run"}, with([](PackOptions& o) { o.dry_run = true; })},
        {{"--DRY-RUN"}, with([](PackOptions& o) { o.dry_run = true; })},
        {{"--check"}, PackOptions{}},  // read by start_request, changes none of them
        {{"--Undo"}, with([](PackOptions& o) { o.undo = true; })},
        {{"--list"}, with([](PackOptions& o) { o.list_dropped = true; })},
        {{"--quiet"}, PackOptions{}},  // read before the options, changes none of them
        {{"s", "p", "d14", "n", "noindex"}, with([](PackOptions& o) {
             o.skip_killed = o.purge_received = o.purge_aged = o.no_index = true;
             o.purge_days = 14;
             o.keep_backups = false;
         })},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.words));
        PackOptions options;
        for (const std::string& word : row.words) {
            EXPECT_EQ(apply_option(word, options), OptionResult::accepted) << word;
        }
        EXPECT_TRUE(same_options(options, row.expected))
            << describe(options) << " wanted " << describe(row.expected);
    }
}

TEST(ApplyOption, UnknownWordsAreIgnoredAndChangeNothing) {
    for (const char* word : {"NOIDX", "SS", "PN", "X", "", "NOINDEXX", "30", "/s", "s,p,d30",
                             // an M that is not followed by digits alone is an unknown word
                             "M", "MAX", "M5X", "M-1", "MESSAGES"}) {
        PackOptions options;
        EXPECT_EQ(apply_option(word, options), OptionResult::ignored) << word;
        EXPECT_TRUE(same_options(options, PackOptions{})) << word;
    }
}

TEST(ApplyOption, DFollowedByOtherThanDigitsIsRejected) {
    for (const char* word : {"DX", "D1A", "DELETE", "d-1", "D 1", "D1.5", "dd"}) {
        PackOptions options;
        EXPECT_EQ(apply_option(word, options), OptionResult::bad_days) << word;
    }
}

TEST(ApplyOption, UnknownWordsBeginningWithADashAreRejected) {
    for (const char* word :
         {"-s", "--dryrun", "--dry_run", "-", "--", "-n", "--help", "-D14", "--dry-run=yes"}) {
        PackOptions options;
        EXPECT_EQ(apply_option(word, options), OptionResult::unknown_dash) << word;
        EXPECT_TRUE(same_options(options, PackOptions{})) << word;
    }
}

TEST(ApplyOption, LeavesTodayAlone) {
    PackOptions options;
    options.today = "06-15-95";
    for (const char* word : {"S", "P", "D3", "N", "NOINDEX", "M4", "--dry-run"}) {
        ASSERT_EQ(apply_option(word, options), OptionResult::accepted);
    }
    EXPECT_EQ(options.today, "06-15-95");
}

}  // namespace
