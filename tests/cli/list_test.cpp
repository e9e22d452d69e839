// --list: a line for each message the rules drop, before the report, on the screen and in a log,
// for a pack and a dry run; the fields as the header holds them, never the password.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

constexpr std::string_view k_password = "SECRETPW";

MessageSpec with_fields(MessageSpec spec, std::string from, std::string to, std::string subject) {
    spec.from = std::move(from);
    spec.to = std::move(to);
    spec.subject = std::move(subject);
    spec.password = k_password;
    return spec;
}

// Seven messages of a header block each, numbered 1 to 7: one for each rule of s p d30 m1, in
// the order the rules are tried, and one that every rule keeps.
std::vector<MessageSpec> every_rule_messages() {
    std::string recent = date_days_ago(10);
    std::string old = date_days_ago(60);
    MessageSpec received = message(2, "");
    received.received = "06-01";
    std::vector<MessageSpec> messages = {
        // Leading and trailing blanks trimmed.
        with_fields(killed(message(1, "")), "  SYSOP", "ALL", "Killed one"),
        // A control byte and DEL as '.', a code page 437 letter as the screen shows it.
        with_fields(received, "Bob\x01Smith", "Ann", "M\x84rz notes\x7f"),
        // Killed and old: S, the first rule that drops it.
        with_fields(killed(message(3, "")), "Carl", "Dora", "Both"),
        // Old; its fields fill all 25 bytes, its to field is empty.
        with_fields(message(4, ""), std::string(25, 'F'), "", std::string(25, 'S')),
        with_fields(message(5, ""), "Eve", "Fred", "Over the limit"),
        with_fields(message(6, ""), "Gus", "Hal", "Over the limit too"),
        with_fields(message(7, ""), "Ida", "Jon", "Kept"),
    };
    for (MessageSpec& spec : messages) {
        spec.date = spec.number == 3 || spec.number == 4 ? old : recent;
    }
    return messages;
}

std::vector<std::string> every_rule_lines() {
    std::string recent = date_days_ago(10);
    std::string old = date_days_ago(60);
    return {
        "Dropped by S : 1  " + recent + "  From: SYSOP  To: ALL  Subject: Killed one",
        "Dropped by P : 2  " + recent + "  From: Bob.Smith  To: Ann  Subject: März notes.",
        "Dropped by S : 3  " + old + "  From: Carl  To: Dora  Subject: Both",
        "Dropped by D : 4  " + old + "  From: " + std::string(25, 'F') +
            "  To:  Subject: " + std::string(25, 'S'),
        "Dropped by M : 5  " + recent + "  From: Eve  To: Fred  Subject: Over the limit",
        "Dropped by M : 6  " + recent + "  From: Gus  To: Hal  Subject: Over the limit too",
    };
}

std::string lf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

TEST(List, NamesEachDroppedMessageBeforeTheReport) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        bool quiet;
    };
    const std::string today = date_days_ago(0);
    for (const Case& c : {
             Case{"pack", {"MSGS", "s", "p", "d30", "m1", "--list"}, false},
             Case{"dry run, --list first",
                  {"--LIST", "MSGS", "s", "p", "d30", "m1", "--dry-run"},
                  false},
             Case{"pack for a log", {"MSGS", "s", "--list", "p", "d30", "m1", "--quiet"}, true},
         }) {
        SCOPED_TRACE(c.what);
        Board board;
        board.write("MSGS", build_base(every_rule_messages()));
        board.write("MSGS.NDX", Bytes(40, 0));

        SplitRun run = run_split(board.dir.path, c.words);

        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.find(k_password), std::string::npos);
        if (date_days_ago(0) != today) {
            GTEST_SKIP() << "the date changed during the run";
        }
        if (c.quiet) {
            EXPECT_NE(run.out.find("Ka-Vexing : MSGS\n" + lf(every_rule_lines()) +
                                   "Killed Messages  Purged     : 2\n"),
                      std::string::npos)
                << run.out;
        } else {
            EXPECT_NE(run.out.find("\r\n\r\n" + crlf_lines(every_rule_lines()) +
                                   "\r\nKilled Messages  Purged     : 2\r\n"),
                      std::string::npos)
                << run.out;
        }
    }
}

// With no message dropped the screen is the same as without --list.
TEST(List, NothingDroppedListsNothing) {
    Board listed;
    Board plain;
    for (const Board* board : {&listed, &plain}) {
        board->write("MSGS", build_base(every_rule_messages()));
        board->write("MSGS.NDX", Bytes(40, 0));
    }
    RunResult with_list = run_ka_vex(listed.dir.path, {"MSGS", "--list"});
    RunResult without = run_ka_vex(plain.dir.path, {"MSGS"});
    EXPECT_EQ(with_list.exit_code, 0);
    EXPECT_EQ(with_list.output, without.output);
    EXPECT_EQ(with_list.output.find("Dropped by"), std::string::npos);
}

// The fields of a base from a real board: to at bytes 23 to 47, from at 58 to 82, subject at 83
// to 107; its messages 1 and 3 have the passwords SECRET and GROUPPW at 108 to 119.
TEST(List, RealBaseShowsItsFieldsAndNoPassword) {
    const std::string real_dir = KA_VEX_REAL_BASE_DIR;
    if (!std::filesystem::exists(real_dir + "/test")) {
        GTEST_SKIP() << "no real base at " << real_dir;
    }
    Board board;
    for (const char* name : {"test", "test.ndx"}) {
        std::filesystem::copy_file(real_dir + "/" + name, board.file(name));
        ::chmod(board.file(name).c_str(), 0644);
    }

    SplitRun run = run_split(board.dir.path, {"test", "s", "p", "d1", "--list", "--quiet"});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(lf({
                  "Dropped by D : 1  04-05-24  From: SYSOP  To: SYSOP  Subject: Test",
                  "Dropped by P : 2  04-05-24  From: SYSOP  To: ALL  Subject: Public Message",
                  "Dropped by D : 3  04-05-24  From: SYSOP  To: ALL  Subject: Another message",
                  "Dropped by D : 4  04-05-24  From: SYSOP  To: ALL  Subject: Public Message",
              })),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("SECRET"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("GROUPPW"), std::string::npos) << run.out;
}

}  // namespace
