/*
 * Turns the words of the command line into a request, a base position and a filled set of pack
 * options, and writes the banner, usage, help and version texts. start_request reads all the words
 * first and finds what is asked for and which word is the base; read_options then takes that
 * position and applies the other words one by one through apply_option. Matching goes through two
 * constant tables, one of whole words and one of a letter with digits, against upper-cased copies,
 * while the refusals and remarks quote the words as typed. The rest are checks that hand back a
 * ready line, an empty text or a 0 for their caller to act on.
 */
#include "driver/command_line.h"

#include <array>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/utilities.h"
#include "driver/program_version.h"
#include "driver/run_end.h"
#include "fileio/file_query.h"
#include "safety/base_lock.h"
#include "safety/base_names.h"

namespace {

// Written directly before the notice with nothing put between them, here and in banner_line, so
// any gap between the two has to be part of the title itself.
constexpr std::string_view k_title = KA_VEX_TITLE;
constexpr std::string_view k_notice = "Message base packer for bulletin boards";
// Ties the title to a fixed width at build time: a KA_VEX_TITLE of another length does not
// compile. With the 39 characters of the notice the line takes 22 + 39 = 61 of the 80 columns.
static_assert(k_title.size() == 22);
static_assert(k_title.size() + k_notice.size() <= 80, "the banner fits one screen line");

// The size is written out, so a 17th line does not compile, but a line taken away without lowering
// the 16 leaves an empty entry that show_usage writes as a blank line.
constexpr std::array<std::string_view, 16> k_usage = {
    " ",
    " ",
    "Usage:  Ka-Vex  filename  [options]",
    " ",
    "                filename      message base to pack.",
    "                s             skip killed messages.",
    "                p             purge private messages already received",
    "                dxx           purge messages older than xx days.",
    "                n             delete backups after packing",
    "                noindex       do not update index file",
    " ",
    " ",
    "Example:  Ka-Vex c:\\pcb\\sysops  s p d14 n noindex",
    " ",
    " ",
    "          Options may appear in any order.",
};

// What --help shows after the usage screen.
constexpr auto k_help = std::to_array<std::string_view>({
    "More options:",
    "                mxx           keep at most xx messages: after s, p and d,",
    "                              the oldest (first in the base) go first.",
    "                kxx           keep at least xx messages: d drops none",
    "                              that would leave fewer; the last aged",
    "                              ones stay (s, p and m still drop).",
    "                              Not more than m: k20 m10 stops the run.",
    "                w             weed exact copies: a message whose to,",
    "                              from, subject, date, time, killed mark",
    "                              and text (up to the cut at the tags) are",
    "                              those of one kept before it goes; the",
    "                              first stays.",
    "                --dry-run     read only: show what a pack with the same",
    "                              options would do, and the tags as read;",
    "                              nothing on the disk changes.",
    "                --check       read only: check the base (and unless",
    "                              noindex its index) for damage; needs no",
    "                              TAGS.KOR. Exit code 0 sound, 2 damaged.",
    "                              filename.BAK checks the backups (.BAK",
    "                              with .BDX as its index). Not with --undo",
    "                              or --dry-run.",
    "                --undo        put the last pack's backups back: .BAK",
    "                              becomes the base and the base the .BAK",
    "                              (.BDX and the index likewise unless that",
    "                              pack had noindex); needs no TAGS.KOR. It",
    "                              reads the note the pack left (.KA-VEX-UNDO,",
    "                              the base owner's, who may undo a pack that",
    "                              root ran) and refuses when the base or",
    "                              backups changed since. Run it again to redo",
    "                              the pack. A pack whose n deleted the",
    "                              backups left nothing to undo, and no note;",
    "                              no dry run.",
    "                --list        with a pack or --dry-run: before the report,",
    "                              a line for each message the rules drop:",
    "                              Dropped by R : NUMBER  DATE  From: ...",
    "                              To: ...  Subject: ... (R the first rule",
    "                              that drops it, in the order s, p, d, m,",
    "                              w; for w then Copy of: the kept one).",
    "                --each LIST   pack every base the file LIST names, each",
    "                              as by a run of its own with --quiet, up to",
    "                              8 at once, started in the list's order",
    "                              (--jobs N: up to N, 1 to 32; a base waits",
    "                              while the packs under way take the room it",
    "                              needs). Each base's lines come out whole,",
    "                              in the list's order. A line of LIST: the base",
    "                              path (in double quotes if it holds blanks),",
    "                              then its options; blank and # lines are",
    "                              skipped. Each base gets a line on standard",
    "                              output: its path, its outcome, its exit",
    "                              code. A line that is no base and options,",
    "                              a base listed twice or no TAGS.KOR refuses",
    "                              the list before any pack; each base it",
    "                              names, on a refused line too, gets a not",
    "                              packed line. A dry run shows the tags once,",
    "                              before the first base. Only --dry-run,",
    "                              --jobs N and --quiet may stand beside it.",
    "                --quiet       for logs: no colour, dots or box, LF line",
    "                              ends, names as typed (case kept); warnings",
    "                              and errors on standard error.",
    "                --help        this screen.   --version   the version.",
    " ",
    "On a terminal a pack, a dry run and the usage screen start on a cleared",
    "screen (--help, --version, --check, --undo and --each clear nothing),",
    "and the text is coloured; TERM=dumb (or no TERM) stops both, NO_COLOR",
    "set to a non-empty value stops the colour.",
    " ",
    "--dry-run, --list, --quiet, --check, --undo, --help and --version may",
    "stand before or after the filename; the filename is the first other",
    "word.",
    "Write dxx as one word: \"d 30\" stops the run (a bare d means 0 days",
    "and would purge nearly all).",
    " ",
    "What p drops: not only private messages. Every message whose received",
    "field is filled in goes, public or private, but for the statuses",
    "# $ * + ` and ~. On boards where that field holds the reply stamp,",
    "replied public messages go too: try --dry-run --list first.",
    " ",
    "TAGS.KOR, in the current folder: one tag per line, at most 25 lines of",
    "25 characters. Lines must end in CR LF: a file with LF line ends reads",
    "as one long tag (a run says so, as it names lines left out or cut).",
    "To convert one:",
    "                sed -i 's/\\r*$/\\r/' TAGS.KOR",
    "A message is cut at the second tag found in it; the first stays.",
    " ",
    "The base is kept as .BAK and its index as .BDX unless n is given.",
    "A line after the report says when the index no longer matches the",
    "packed base: left as it was by noindex once messages were dropped or",
    "moved, or an old index too short for the kept messages (the new one",
    "keeps its length). --check finds such an index damaged.",
    "\"Total Space Reclaimed\" is in bytes. A dry run also counts the",
    "messages that would be cut at a tag, and lists the tags, control",
    "characters shown as ^ and a letter (^M is CR, ^J is LF), and the",
    "room a pack needs: at most the old base and index again. Without that",
    "room free, a pack and a dry run stop before anything is touched.",
    " ",
    "An unknown option that begins with - stops the run (exit code 1);",
    "other unknown words are named in a line and ignored.",
    " ",
    "--check shows, in the report's columns, the messages (active, killed),",
    "blocks of no message, block counts that run over a message header or",
    "past the end, bytes after the last whole block, numbers that do not",
    "rise, and for the index: entries that do not point at their message,",
    "messages without an entry, entries where no message is, messages past",
    "its end. Then where each is (up to 10 of a kind), and notes on what may",
    "be the board's own habit (an entry's sign, the header's three fields),",
    "which are no damage. A block count that runs over a header ends its",
    "message there, in the check and the pack alike; such a header has the",
    "':' mark at byte 20, a date MM-DD-YY at bytes 10 to 17, a time HH:MM",
    "at 18 to 22, the flag E1h or E2h at byte 120 and a number (bytes 1 to",
    "4) from the base header's low number to its high number.",
    " ",
    "No base, no pack: a file with blocks after its header of which none has",
    "the ':' mark, or a name that ends in .NDX, .BAK or .BDX, is refused by",
    "the pack and the dry run before anything is touched (exit code 1). A",
    "base or index behind a symbolic link is packed in the folder of the",
    "file it leads to, the links left as they are; links into two folders",
    "are refused the same way. The packed base and index keep the old",
    "files' owner, group and mode: only root or the owner of the base and",
    "its index may pack it, any other user is refused the same way. A base",
    "or index its owner may not write (a conference kept read-only) is not",
    "packed nor undone (exit code 1); a dry run says that a pack would be",
    "refused, and --each names it \"not packed (read-only)\".",
    " ",
    "Safety: the base keeps its name until the packed base is on disk. A",
    "run cut short (kill -9, power cut) is finished or cleared by the next",
    "run of the same command, which says so. A run that had to wait for",
    "another pack or undo, or finds that a node wrote to the base during",
    "the pack, stops and leaves it (exit code 1); one that waited only for",
    "checks and dry runs packs. --check and --dry-run share the lock and",
    "wait for a pack; a check of a folder that a cut-off run left says so",
    "(exit code 1). A base marked LOCKED by a node is waited for, up to 60",
    "seconds. n keeps the backups when the old base holds damage that may",
    "hide a message from the pack (exit code 96): blocks of no message, a",
    "block count over a message header or past the end, bytes after the",
    "last whole block. The report and the dry run show each kind of damage",
    "on a line of its own; without n the run ends with a warning line that",
    "the backups keep the old base as it was. A pack that changes nothing",
    "(nothing dropped or cut, no such damage) commits nothing: the base,",
    "index, backups and note stay as they were, and one line says so.",
    " ",
    "Exit codes:",
    "  0       done (also for --help and --version)",
    "  1       the usage screen, a missing file, a bad option, a locked base,",
    "          a base another run held or a node changed meanwhile, backups",
    "          kept by n as changed or unread, a base of another user or",
    "          read-only, a failed pack or undo (the board's files as they",
    "          were), an undo refused, a name the system gave no answer for, or",
    "          a check of a folder that a cut-off run left",
    "  n       the error number of a framed report: a DOS error (5: access",
    "          denied) or a run-time error (101: the screen could not be",
    "          written, said on standard error; 217: an unexpected error)",
    "  2       --check found damage",
    "  96      packed, but the old base held damage that may hide a message:",
    "          its files are kept as the backups (with n too), and the next",
    "          pack sets them aside (BASE.BAK.ka-vex-kept, .BDX.ka-vex-kept)",
    "  99      out of memory before the commit (after it, 97)",
    "  97      packed (or undone): the new base is in place, but a step after",
    "          the commit failed (a line on standard error says which); the",
    "          next run completes the commit",
    "  98      packed: the new base and index are in place, but the report",
    "          could not be shown (a signal, or a screen that failed)",
    "  128+n   stopped by signal n before the commit; the board's files as",
    "          they were",
    "--each ends with 128+n when signal n stopped the list (the bases not",
    "reached are not packed), else 1 when a base ended otherwise than 0, 96,",
    "97 or 98, else 97, 98 or 96 when a base ended so (in that order), else",
    "0.",
    " ",
    "Example:  Ka-Vex c:\\pcb\\sysops  s p d14 m500 --dry-run",
    "Example:  Ka-Vex c:\\pcb\\sysops  s d30 k20 w",
    "",
    "",
});

// Whether a line of the help holds the words before, then the number in digits (no digit
// before it), then the words after: ties the help's limits to the constants that set them.
constexpr bool help_names(std::string_view before, int64_t number, std::string_view after) {
    // Lines are searched one at a time, so the words before, the number and the words after have
    // to stand together in one line of the help. Rewrapping the text so that a checked phrase runs
    // over a line end stops the build.
    for (std::string_view line : k_help) {
        // An empty before is found at every position, the end of the line included, so the number
        // is then tried everywhere. The search goes on one character later each time, and past the
        // end find gives npos, which ends the loop.
        for (size_t at = line.find(before); at != std::string_view::npos;
             at = line.find(before, at + 1)) {
            size_t digits = at + before.size();
            // Without this a search with an empty before would start in the middle of a number:
            // looking for 5 would be satisfied by the last digit of 25. It also means that a
            // before ending in a digit can never match.
            if (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') {
                continue;
            }
            int64_t value = 0;
            // Reads the whole run of digits, so that a limit of 3 does not match a help text that
            // says 32. When no digit stands here, end stays equal to digits and the position is
            // passed over below, which keeps a limit of 0 from matching plain text.
            size_t end = digits;
            for (; end < line.size() && line[end] >= '0' && line[end] <= '9'; ++end) {
                value = value * 10 + (line[end] - '0');
            }
            if (end > digits && value == number && line.substr(end).starts_with(after)) {
                return true;
            }
        }
    }
    return false;
}
// When one of these limits changes, the build stops until the help says the new number. For
// example, "at most 25 lines of" is matched by the words before, the value 25 of k_max_tags and
// the words after.
static_assert(help_names("at most ", k_max_tags, " lines of"), "the help's tag lines");
static_assert(help_names("", k_max_tag_length, " characters. Lines"), "the help's tag length");
static_assert(help_names("waited for, up to ", k_lock_wait_seconds, ""), "the help's lock wait");
static_assert(help_names("", k_default_jobs, " at once"), "the help's jobs without --jobs");
static_assert(help_names("1 to ", k_max_jobs, ";"), "the help's most jobs");

// The option words that are matched whole, after upper-casing. --help, -h and --version ask for
// their screen; the others set a switch of the options.
struct WholeWord {
    // In upper case, since whole_word compares it with an upper-cased argument.
    std::string_view word;
    // What the word asks for in start_request. Words that only modify a run carry pack, which
    // start_request passes over, so they never change the request.
    StartRequest request;
    // The switch that apply_option sets, or null for a word that changes nothing in PackOptions.
    bool PackOptions::*field;
    // The value stored in field; it has no effect where field is null.
    bool value;
};
// These words have names because start_request compares arguments with most of them directly,
// besides their entries in the table.
constexpr std::string_view k_dry_run_word = "--DRY-RUN";
constexpr std::string_view k_quiet_word = "--QUIET";
constexpr std::string_view k_check_word = "--CHECK";
constexpr std::string_view k_undo_word = "--UNDO";
constexpr std::string_view k_list_word = "--LIST";
constexpr std::string_view k_each_word = "--EACH";
// N is the one entry that switches something off: it sets keep_backups to false. A new switch that
// may stand before the filename needs more than an entry here: the last loop of start_request has
// to pass over it too, or it is taken for the base.
constexpr auto k_whole_words = std::to_array<WholeWord>({
    {"S", StartRequest::pack, &PackOptions::skip_killed, true},
    {"P", StartRequest::pack, &PackOptions::purge_received, true},
    {"N", StartRequest::pack, &PackOptions::keep_backups, false},
    {"NOINDEX", StartRequest::pack, &PackOptions::no_index, true},
    {"W", StartRequest::pack, &PackOptions::weed_duplicates, true},
    {k_dry_run_word, StartRequest::pack, &PackOptions::dry_run, true},
    {k_quiet_word, StartRequest::pack, nullptr, false},   // read by start_request
    {k_check_word, StartRequest::check, nullptr, false},  // read by start_request
    {k_undo_word, StartRequest::undo, &PackOptions::undo, true},
    {k_list_word, StartRequest::pack, &PackOptions::list_dropped, true},
    {k_each_word, StartRequest::each, nullptr, false},  // a list of bases, read by each_run_main
    {"--HELP", StartRequest::help, nullptr, false},
    {"-H", StartRequest::help, nullptr, false},
    {"--VERSION", StartRequest::version, nullptr, false},
});

// The option words of a letter and digits: the letter sets the flag, the digits (saturated) the
// count. A D claims every word that begins with it (a bare D is 0 days); an M or a K only the
// letter followed by digits, other words that begin with M or K are ignored.
struct CountedWord {
    char letter;
    bool PackOptions::*flag;
    // Written together with flag, so a count means something only when its flag is set. A later
    // word with the same letter overwrites it: after D30 D10 purge_days is 10.
    int32_t PackOptions::*count;
    bool bare_letter_counts;    // the letter alone gives a count of 0
    OptionResult other_result;  // the letter followed by anything but digits
};
// The outcomes differ by letter: DOG gives bad_days and stops the run, while MAIL and a bare K are
// merely ignored.
constexpr auto k_counted_words = std::to_array<CountedWord>({
    {'D', &PackOptions::purge_aged, &PackOptions::purge_days, true, OptionResult::bad_days},
    {'M', &PackOptions::limit_messages, &PackOptions::message_limit, false, OptionResult::ignored},
    {'K', &PackOptions::keep_least, &PackOptions::keep_count, false, OptionResult::ignored},
});

// Returns the entry of exactly this word, or null. The word must already be upper-cased. The
// pointer leads into the constant table, so it stays valid for the whole run.
const WholeWord* whole_word(std::string_view upper_word) {
    for (const WholeWord& entry : k_whole_words) {
        if (entry.word == upper_word) {
            return &entry;
        }
    }
    return nullptr;
}

// Expects an upper-cased word that is neither a whole word nor begins with "-", as apply_option
// has dealt with both. The first entry with the word's letter settles the result: D14 sets
// purge_aged and purge_days 14. Options are changed only when the result is accepted; an empty
// word matches no letter and is ignored.
OptionResult apply_counted_word(const std::string& word, PackOptions& options) {
    for (const CountedWord& entry : k_counted_words) {
        if (word.empty() || word[0] != entry.letter) {
            continue;
        }
        std::string_view digits = std::string_view(word).substr(1);
        if (!digits.empty() && !only_digits(digits)) {
            return entry.other_result;
        }
        // By now the rest of the word is either empty or all digits, so this catches only a bare M
        // or K. A bare D goes on and gets its count from the empty text.
        if (digits.empty() && !entry.bare_letter_counts) {
            return OptionResult::ignored;
        }
        options.*entry.flag = true;
        options.*entry.count = digits_saturated(digits);
        return OptionResult::accepted;
    }
    return OptionResult::ignored;  // an unknown word without a "-"
}

// Whether the word, upper-cased, is the letter followed by at least one digit.
bool counted_word_of(std::string_view upper_word, char letter) {
    // Stricter than apply_counted_word for D, as the bare letter does not count here. The size
    // test comes first, so an empty word is never indexed and only_digits never gets an empty
    // text.
    return upper_word.size() > 1 && upper_word[0] == letter && only_digits(upper_word.substr(1));
}

// A bare D with a word of digits alone after it: the days were meant, but a blank split them off.
bool days_split_off(std::span<const std::string> arguments, size_t position) {
    // The test for a following word has to come before arguments[position + 1] is read, as the D
    // may be the last argument.
    if (upper_cased(arguments[position]) != "D" || position + 1 >= arguments.size()) {
        return false;
    }
    const std::string& next = arguments[position + 1];
    return !next.empty() && only_digits(next);
}

}  // namespace

// The same text that show_banner puts on the screen, but as one string without colour or line end,
// for callers that need the line itself.
std::string banner_line() {
    return std::string(k_title) + std::string(k_notice);
}

// Quiet wins over clear_screen: the return comes before the clearing, so a log gets neither the
// title nor the clearing of a screen.
void show_banner(bool clear_screen) {
    if (console_quiet()) {
        return;  // a log gets no title
    }
    if (clear_screen) {
        console_clear_screen();
    }
    // The attribute in force before the banner is kept and put back at the end, so the banner's
    // colour does not run on into what the caller writes next.
    TextAttribute saved = console_attribute();
    console_set_attribute(k_banner_attribute);
    console_write(k_title);
    console_write_line(k_notice);
    console_write_line("");
    console_set_attribute(saved);
}

void show_usage() {
    for (std::string_view line : k_usage) {
        console_write_line(line);
    }
    console_new_lines(2);
}

// The usage screen comes first as its own text, including the blank lines it ends with, so a
// change to k_usage shows up in the help as well.
void show_help() {
    show_usage();
    for (std::string_view line : k_help) {
        console_write_line(line);
    }
}

void show_version() {
    console_write_line("ka-vex " + std::string(k_package_version));
    console_write_line(banner_line());
}

bool start_clears_screen(StartRequest request) {
    // The switch has no default on purpose of the warnings a compiler can give for an enumerator
    // left out; the return after it covers a value that is none of the enumerators.
    switch (request) {
        case StartRequest::usage:
        case StartRequest::pack:
            return true;
        case StartRequest::version:
        case StartRequest::help:
        case StartRequest::check:
        case StartRequest::undo:
        case StartRequest::each:
            return false;
    }
    return false;
}

// Goes over the arguments up to three times: first for quiet and the request, then for --each,
// last for the base. The order gives the precedence: help or version beats --each, and --each
// beats check, undo and pack. When only switches were given, no base is found and the request read
// so far is dropped: the caller gets StartReading's defaults with quiet as read.
StartReading start_request(std::span<const std::string> arguments) {
    StartReading reading;
    StartRequest run = StartRequest::pack;
    for (const std::string& argument : arguments) {
        std::string word = upper_cased(argument);
        // Stands before the tests that skip a word, and the loop never ends early, so --quiet
        // counts wherever it stands, also after --help.
        reading.quiet = reading.quiet || word == k_quiet_word;
        const WholeWord* entry = whole_word(word);
        // Once help or version has been found, nothing later changes run: --version --help shows
        // the version. An --each is passed over here because it has a loop of its own below.
        if (entry == nullptr || entry->request == StartRequest::pack ||
            entry->request == StartRequest::each || run == StartRequest::help ||
            run == StartRequest::version) {
            continue;
        }
        if (entry->request != StartRequest::check && entry->request != StartRequest::undo) {
            // Reached with run still at pack, check or undo. --undo replaces only pack, while
            // --check replaces undo too, so both --check --undo and --undo --check end as check.
            run = entry->request;  // --help or --version: the first of them decides
        } else if (run == StartRequest::pack || entry->request == StartRequest::check) {
            run = entry->request;  // --check decides over --undo: the check refuses the two
        }
    }
    if (run == StartRequest::help || run == StartRequest::version) {
        reading.request = run;
        return reading;
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        // --each is looked for in any place, before a base is sought, so that a word standing in
        // front of it is not taken for one. The position stored is that of the --each word itself,
        // not of the list's name: for --quiet --each LIST it is 1.
        if (upper_cased(arguments[i]) == k_each_word) {
            reading.request = StartRequest::each;
            reading.base_position = i;
            return reading;
        }
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string word = upper_cased(arguments[i]);
        // The base is the first word that is none of these five switches, whatever it looks like.
        // For --check sysops noindex that is position 1; in s sysops the "s" is taken as the base.
        // An unknown word with a dash is taken too, and read_options then refuses it.
        if (word != k_dry_run_word && word != k_quiet_word && word != k_check_word &&
            word != k_undo_word && word != k_list_word) {
            reading.request = run;
            reading.base_position = i;
            return reading;
        }
    }
    return reading;
}

// Applies one word to the options, leaving them as they were unless the result is accepted. Whole
// words are tried first, then a leading dash, then the letters with digits; this way an unknown
// dash word is refused and does not end among the ignored ones.
OptionResult apply_option(std::string_view argument, PackOptions& options) {
    std::string word = upper_cased(argument);
    // --quiet and --check have no field but are accepted, as start_request has read them. --each,
    // --help, -h and --version match the table yet fail this condition, and fall through to the
    // dash test, which gives unknown_dash.
    if (const WholeWord* entry = whole_word(word);
        entry != nullptr && (entry->field != nullptr || entry->request == StartRequest::pack ||
                             entry->request == StartRequest::check)) {
        if (entry->field != nullptr) {
            options.*entry->field = entry->value;
        }
        return OptionResult::accepted;
    }
    if (!word.empty() && word[0] == '-') {
        return OptionResult::unknown_dash;
    }
    return apply_counted_word(word, options);
}

// Stops at the first word that is refused and returns it as typed, with an empty list of ignored
// words; the options then hold only what came before it, so they are of use only after an accepted
// reading. Ignored words do not stop the reading and are gathered in the order typed.
OptionsReading read_options(std::span<const std::string> arguments, size_t base_position,
                            PackOptions& options) {
    // Starts from the defaults, so that nothing from an earlier reading into the same options
    // stays set.
    options = PackOptions{};
    options.today = today_text();
    OptionsReading reading;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The base is skipped before any option test, so a base named "s" or "d" sets nothing.
        // With a leading dash it is an unknown option that start_request took for the base, and is
        // refused here.
        if (i == base_position) {
            if (!argument.empty() && argument[0] == '-') {
                return {OptionResult::unknown_dash, argument, {}};
            }
            continue;
        }
        // Has to come before apply_option, which would accept the bare D as 0 days and then ignore
        // the number: for d 30 the reading stops with "d 30" and nothing is purged.
        if (days_split_off(arguments, i)) {
            return {OptionResult::days_apart, argument + " " + arguments[i + 1], {}};
        }
        OptionResult result = apply_option(argument, options);
        if (result == OptionResult::ignored) {
            reading.ignored.push_back(argument);
        } else if (result != OptionResult::accepted) {
            return {result, argument, {}};
        }
    }
    // Can be judged only after the last word, since a later K or M replaces an earlier one: k20
    // m10 m30 ends with a limit of 30 and passes.
    if (std::string words = keep_over_limit_words(options, arguments, base_position);
        !words.empty()) {
        return {OptionResult::keep_over_limit, words, {}};
    }
    return reading;
}

// Returns the two words in conflict as typed, K before M whatever their order, or an empty text
// when they agree. The options must have been read from these same arguments, as the numbers are
// compared there and the arguments only supply the words.
std::string keep_over_limit_words(const PackOptions& options,
                                  std::span<const std::string> arguments, size_t base_position) {
    // Both flags are tested first, since a count without its flag was not asked for. Equal numbers
    // are allowed: k10 m10 passes, k20 m10 does not.
    if (!options.keep_least || !options.limit_messages ||
        options.keep_count <= options.message_limit) {
        return "";
    }
    std::string keep;
    std::string limit;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string word = upper_cased(arguments[i]);
        // A base whose name looks like an option, such as k9, must not be quoted as the K word.
        if (i == base_position) {
            continue;
        }
        if (counted_word_of(word, 'K')) {
            keep = arguments[i];  // the last K and the last M decide
        } else if (counted_word_of(word, 'M')) {
            limit = arguments[i];
        }
    }
    return keep + " " + limit;
}

// Returns the line to show when the typed path names a folder, else an empty text. A path that
// names nothing at all gives the empty text too, so an empty result does not mean that the base
// was found.
std::string base_path_refusal(const std::string& typed_path) {
    bool folder = false;
    // The order matters: folder is filled in by file_name_taken, so it may be tested only after
    // that call. A path that resolves returns before either is looked at.
    if (resolve_path_any_case(typed_path) || !file_name_taken(typed_path, &folder) || !folder) {
        return "";
    }
    return run_end_unable_line(
        "find", base_names_shown(typed_path, run_end_shown_case()),
        typed_path + " is a folder; give the path of a message base in it, without its extension");
}

// Chooses the wording by what is on the disk: a word that resolves to a path was probably meant as
// a second base, so the line points to --each; other words get the list of options.
std::string ignored_word_line(const std::string& word) {
    if (resolve_path_any_case(word)) {
        return "Ignored, ka-vex packs one base per run (--each packs the bases a list file "
               "names) : " +
               word;
    }
    return "Ignored, not an option (S, P, Dnn, Mnn, N and NOINDEX are words of their own) : " +
           word;
}

// Returns the count, or 0 for a word that is no number from 1 to k_max_jobs, so 0 is never a valid
// count. With the help's limit of 32, "8" gives 8, while "0", "33" and "4x" give 0.
int64_t jobs_count(std::string_view word) {
    // At most three characters are read, leading zeros included: "032" is 32, but "0032" is
    // refused. The empty word is sorted out before only_digits is asked.
    if (word.empty() || word.size() > 3 || !only_digits(word)) {
        return 0;
    }
    int64_t count = digits_saturated(word);
    return count >= 1 && count <= k_max_jobs ? count : 0;
}
