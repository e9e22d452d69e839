/*
 * Feeds command-line words to apply_option and read_options and compares the result, and in most
 * tests the whole PackOptions left behind, with what is expected. fields_of turns the options into
 * one tuple; same_options compares two such tuples and describe prints one, so both cover the same
 * fields. Expected values start from a default PackOptions, so a word that also changes a field it
 * should not touch fails its row. The read_options cases add the rule that needs several words at
 * once, K against M.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "driver/command_line.h"

namespace {

// Every field of the options, in order. The structured binding names each field once, so a field
// added to PackOptions stops this from compiling until it is compared and shown here too.
auto fields_of(const PackOptions& o) {
    // The names are bound by position, not by name. Binding by reference makes them aliases of the
    // members of o; with a copy here, the tuple returned below would refer to a local that is
    // gone.
    const auto& [skip_killed, purge_received, purge_aged, purge_days, keep_backups, no_index, today,
                 limit_messages, message_limit, keep_least, keep_count, weed_duplicates, dry_run,
                 undo, list_dropped] = o;
    // std::tie holds references, so the tuple is usable only while o lives. Both callers finish
    // with it inside one expression.
    return std::tie(skip_killed, purge_received, purge_aged, purge_days, keep_backups, no_index,
                    today, limit_messages, message_limit, keep_least, keep_count, weed_duplicates,
                    dry_run, undo, list_dropped);
}

bool same_options(const PackOptions& a, const PackOptions& b) {
    return fields_of(a) == fields_of(b);
}

// Prints the bare values in the order of the binding above, without field names, so a failure is
// read by position.
std::string describe(const PackOptions& o) {
    return testing::PrintToString(fields_of(o));
}

TEST(ApplyOption, WordsSetTheirOptions) {
    // Starts from the defaults and applies one change, so an expected value differs from them only
    // in the fields the change sets.
    auto with = [](auto change) {
        PackOptions o;
        change(o);
        return o;
    };
    // Flag and number go together: M0 expects limit_messages true with a limit of 0, which is not
    // the same as no limit.
    auto limit = [&](int32_t n) {
        return with([n](PackOptions& o) {
            o.limit_messages = true;
            o.message_limit = n;
        });
    };
    auto keep = [&](int32_t n) {
        return with([n](PackOptions& o) {
            o.keep_least = true;
            o.keep_count = n;
        });
    };
    // A bare D also turns the purge on, with 0 days. So D30 followed by D ends at 0 and does not
    // keep the 30.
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
        {{"k20"}, keep(20)},
        {{"K0"}, keep(0)},
        {{"K9", "K3"}, keep(3)},                        // the last K decides
        {{"K99999999999999999999"}, keep(2147483647)},  // saturates
        {{"w"}, with([](PackOptions& o) { o.weed_duplicates = true; })},
        {{"W", "w"}, with([](PackOptions& o) { o.weed_duplicates = true; })},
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
        // One object serves all the words of a row, so a later word meets what earlier ones set:
        // D7 leaves 7, then D30 replaces it with 30.
        PackOptions options;
        for (const std::string& word : row.words) {
            EXPECT_EQ(apply_option(word, options), OptionResult::accepted) << word;
        }
        EXPECT_TRUE(same_options(options, row.expected))
            << describe(options) << " wanted " << describe(row.expected);
    }
}

// A word must match as a whole: NOINDEXX is not noindex, and s,p,d30 is one unknown word, not
// three options.
TEST(ApplyOption, UnknownWordsAreIgnoredAndChangeNothing) {
    for (const char* word : {"NOIDX", "SS", "PN", "X", "", "NOINDEXX", "30", "/s", "s,p,d30",
                             // an M that is not followed by digits alone is an unknown word
                             "M", "MAX", "M5X", "M-1", "MESSAGES",
                             // and so is a K without digits alone, and a W with more after it
                             "K", "KEEP", "K5X", "k-1", "WW", "W1"}) {
        PackOptions options;
        EXPECT_EQ(apply_option(word, options), OptionResult::ignored) << word;
        EXPECT_TRUE(same_options(options, PackOptions{})) << word;
    }
}

// D is stricter than M and K: D1A is an error where M5X is merely ignored. Only the result is
// checked here, not what the options hold afterwards.
TEST(ApplyOption, DFollowedByOtherThanDigitsIsRejected) {
    for (const char* word : {"DX", "D1A", "DELETE", "d-1", "D 1", "D1.5", "dd"}) {
        PackOptions options;
        EXPECT_EQ(apply_option(word, options), OptionResult::bad_days) << word;
    }
}

// The dash decides: s, n and D14 are accepted bare, yet -s, -n and -D14 are errors, unlike other
// unknown words, which are ignored.
TEST(ApplyOption, UnknownWordsBeginningWithADashAreRejected) {
    for (const char* word :
         {"-s", "--dryrun", "--dry_run", "-", "--", "-n", "--help", "-D14", "--dry-run=yes"}) {
        PackOptions options;
        EXPECT_EQ(apply_option(word, options), OptionResult::unknown_dash) << word;
        EXPECT_TRUE(same_options(options, PackOptions{})) << word;
    }
}

// K above M cannot hold: refused, the two words that decided named as typed.
TEST(ReadOptions, KeepAboveTheLimitIsRefused) {
    struct {
        std::vector<std::string> arguments;
        OptionResult result;
        // The deciding K, then the deciding M, in the case they were typed; empty when the words
        // are accepted.
        std::string word;
    } const cases[] = {
        {{"msgs", "k20", "M10"}, OptionResult::keep_over_limit, "k20 M10"},
        {{"msgs", "M10", "d30", "K11"}, OptionResult::keep_over_limit, "K11 M10"},
        {{"msgs", "K5", "K20", "M30", "m10"}, OptionResult::keep_over_limit, "K20 m10"},
        {{"msgs", "K10", "M10"}, OptionResult::accepted, ""},  // equal holds
        {{"msgs", "K20", "M10", "M30"}, OptionResult::accepted, ""},
        {{"msgs", "K20"}, OptionResult::accepted, ""},
        {{"msgs", "K", "M10"}, OptionResult::accepted, ""},  // a bare K is no K
        {{"K20", "M10"}, OptionResult::accepted, ""},        // K20 is the base path here
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        PackOptions options;
        // The comparison must wait for the last word. K20 M10 M30 passes because 20 is within the
        // final 30, though it exceeds the earlier 10; K5 K20 M30 m10 is refused because 20 exceeds
        // the final 10.
        OptionsReading reading = read_options(row.arguments, 0, options);
        EXPECT_EQ(reading.result, row.result);
        EXPECT_EQ(reading.word, row.word);
    }
}

TEST(ApplyOption, LeavesTodayAlone) {
    PackOptions options;
    // A value set beforehand shows a word that clears or resets the field, which a comparison
    // starting from defaults could miss.
    options.today = "06-15-95";
    for (const char* word : {"S", "P", "D3", "N", "NOINDEX", "M4", "K2", "W", "--dry-run"}) {
        ASSERT_EQ(apply_option(word, options), OptionResult::accepted);
    }
    EXPECT_EQ(options.today, "06-15-95");
}

}  // namespace
