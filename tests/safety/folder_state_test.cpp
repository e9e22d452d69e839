// The reading of a base's folder and the actions of its states.
//
// In memory: the classifier over every combination of what can stand under each name a run uses
// (absent, the record's old file, its new file, another file, a folder, a link, no answer), with
// each kind of record. A failed look must never be an answer: wherever a state is named while a
// name gave no answer, the same state must follow whatever that name held.
//
// On real folders: every folder a pack or an undo can leave when it is cut short at each of its
// steps, and a seeded sample of other folders. After the action, every content that stood under
// some name must still stand under some name, but for the run's own new files, the previous
// backups that the new ones replace, and the backups N deletes by their hash; every folder a run
// can leave must read clean after one action.
#include "safety/folder_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_folder.h"
#include "base_writer.h"
#include "fault_counter.h"
#include "safety/base_names.h"
#include "sanitized.h"
#include "temp_dir.h"

namespace {

// The run's names of the files, in the order of RunName.
std::array<std::string, k_run_names> run_names(const BaseFiles& files) {
    std::array<std::string, k_run_names> names;
    for (size_t i = 0; i < k_run_names; ++i) {
        names[i] = folder_run_name(files, static_cast<RunName>(i));
    }
    return names;
}

constexpr size_t k_record = static_cast<size_t>(RunName::commit_record);

bool is_index(size_t name) {
    auto run_name = static_cast<RunName>(name);
    return run_name == RunName::index || run_name == RunName::index_backup ||
           run_name == RunName::new_index || run_name == RunName::index_link;
}

BaseFiles files_in(const ScopedTempDir& dir) {
    BaseFiles files;
    files.base_name = dir.file("msgs");
    files.backup_name = dir.file("msgs.bak");
    files.index_name = dir.file("msgs.ndx");
    files.index_backup = dir.file("msgs.bdx");
    base_names_of_run(files);
    return files;
}

// The contents a real folder's names can hold.
enum class Content {
    absent,
    base_a,      // a base before its pack
    base_b,      // the same base packed
    base_prev,   // the backup of an earlier pack
    base_other,  // a node's file
    index_a,
    index_b,
    index_prev,
    index_other,
    partial,  // a file half written
    folder,
    symlink,
    record,  // under the commit record's name: a complete record of the run
};

const Bytes& bytes_of(Content content) {
    static const Bytes a = build_base({message(1), killed(message(2)), message(3)});
    static const Bytes b =
        base_header(3, 1, 2) + message_blocks(message(1)) + message_blocks(message(3));
    static const Bytes prev = build_base({message(1), message(2), message(3), killed(message(4))});
    static const Bytes other = b + message_blocks(message(4));
    static const Bytes ia = index_bytes({2, -4, 6}, 12);
    static const Bytes ib = index_bytes({2, 0, 4}, 12);
    static const Bytes iprev = index_bytes({2, 4, 6, -8}, 12);
    static const Bytes iother = index_bytes({2, 0, 8}, 12);
    static const Bytes partial(300, 'p');
    switch (content) {
        case Content::base_a:
            return a;
        case Content::base_b:
            return b;
        case Content::base_prev:
            return prev;
        case Content::base_other:
            return other;
        case Content::index_a:
            return ia;
        case Content::index_b:
            return ib;
        case Content::index_prev:
            return iprev;
        case Content::index_other:
            return iother;
        default:
            return partial;
    }
}

constexpr std::array<Content, 9> k_file_contents = {
    Content::base_a,     Content::base_b,      Content::base_prev,
    Content::base_other, Content::index_a,     Content::index_b,
    Content::index_prev, Content::index_other, Content::partial};

enum class Record { none, torn, pack, pack_with_whole, undo };

// What stands under each name a run uses; under the record's name, partial is a torn record and
// record a complete one.
using Snapshot = std::array<Content, k_run_names>;

// A real folder holding a snapshot: every name of one content is a second name of one file, as a
// run's own links make them. A complete record is written as the run would have: a pack's from
// base_a to base_b, an undo's from base_b back to base_a.
struct RealFolder {
    ScopedTempDir dir;
    ScopedTempDir elsewhere;  // where a planted link points
    BaseFiles files = files_in(dir);
    std::array<std::string, k_run_names> names = run_names(files);

    RealFolder(const Snapshot& snapshot, Record record) {
        write_file(elsewhere.file("victim"), Bytes(5, 'v'));
        std::map<Content, std::string> first;
        for (size_t i = 0; i < k_record; ++i) {
            Content content = snapshot[i];
            const std::string& name = names[i];
            switch (content) {
                case Content::absent:
                    break;
                case Content::folder:
                    EXPECT_EQ(::mkdir(name.c_str(), 0700), 0);
                    break;
                case Content::symlink:
                    EXPECT_EQ(::symlink(elsewhere.file("victim").c_str(), name.c_str()), 0);
                    break;
                default:
                    if (first.contains(content)) {
                        EXPECT_EQ(::link(first[content].c_str(), name.c_str()), 0);
                    } else {
                        write_file(name, bytes_of(content));
                        first[content] = name;
                    }
            }
        }
        write_record(snapshot[k_record] == Content::record    ? record
                     : snapshot[k_record] == Content::partial ? Record::torn
                                                              : Record::none,
                     first);
    }

    void write_record(Record record, std::map<Content, std::string>& first) {
        const std::string& name = names[k_record];
        if (record == Record::none) {
            return;
        }
        if (record == Record::torn) {
            write_text_file(name, "ka-vex: commit record of a run cut short, format 3\nnew-ba");
            return;
        }
        bool undo = record == Record::undo;
        Content old_base = undo ? Content::base_b : Content::base_a;
        Content new_base = undo ? Content::base_a : Content::base_b;
        Content old_index = undo ? Content::index_b : Content::index_a;
        Content new_index = undo ? Content::index_a : Content::index_b;
        // Files of the contents that stand nowhere in the folder are made beside it.
        for (Content content : {old_base, new_base, old_index, new_index}) {
            if (!first.contains(content)) {
                first[content] = elsewhere.file(std::to_string(static_cast<int>(content)));
                write_file(first[content], bytes_of(content));
            }
        }
        auto print = [&](Content content, FingerprintOf kind) {
            return fingerprint_take(first[content], kind);
        };
        CommitRecord made;
        made.undo = undo;
        made.new_base = *print(new_base, FingerprintOf::ends);
        made.old_base = *print(old_base, FingerprintOf::ends);
        made.new_index = print(new_index, FingerprintOf::whole);
        made.old_index = print(old_index, FingerprintOf::whole);
        if (record == Record::pack_with_whole) {
            made.old_base_whole = print(old_base, FingerprintOf::whole);
        }
        made.old_base_file = commit_record_file(*identity_of(first[old_base]));
        made.old_index_file = commit_record_file(*identity_of(first[old_index]));
        ASSERT_TRUE(commit_record_write(name, made));
    }

    // The contents that stand under some name of the folder now, and under which names.
    std::map<Content, std::set<std::string>> contents() const {
        std::map<Content, std::set<std::string>> seen;
        for (const std::string& name : list_files(dir.path)) {
            struct stat info = {};
            ::lstat(dir.file(name).c_str(), &info);
            if (!S_ISREG(info.st_mode)) {
                continue;
            }
            Bytes bytes = read_file(dir.file(name));
            for (Content content : k_file_contents) {
                if (bytes == bytes_of(content)) {
                    seen[content].insert(name);
                }
            }
        }
        return seen;
    }

    Content under(RunName name) const {
        std::optional<FileIdentity> identity = identity_of(names[static_cast<size_t>(name)]);
        if (!identity || !identity->regular) {
            return Content::absent;
        }
        Bytes bytes = read_file(names[static_cast<size_t>(name)]);
        for (Content content : k_file_contents) {
            if (bytes == bytes_of(content)) {
                return content;
            }
        }
        return Content::absent;
    }
};

bool is_finish(FolderState state) {
    FolderAction action = folder_state_row(state).action;
    return action == FolderAction::finish || action == FolderAction::finish_index;
}

// Reads and acts on the folder; then checks that no content was lost but those a run may let go,
// that no link was followed, and returns the state read.
FolderState act_and_check(RealFolder& folder, const Snapshot& snapshot, Record record,
                          bool delete_backups) {
    std::map<Content, std::set<std::string>> before = folder.contents();
    FolderReading reading = folder_state_read(folder.files, nullptr);
    FolderActed acted;
    folder_state_act(folder.files, reading, delete_backups, acted);
    std::map<Content, std::set<std::string>> after = folder.contents();
    bool record_read = reading.view.record;
    bool pack_record = record_read && !reading.view.commit.undo;
    for (const auto& [content, names] : before) {
        if (after.contains(content)) {
            continue;
        }
        // The run's own new files, which stood under no board name.
        bool only_new_names = true;
        for (size_t i = 0; i < k_record; ++i) {
            auto name = static_cast<RunName>(i);
            if (snapshot[i] == content && name != RunName::new_base && name != RunName::new_index) {
                only_new_names = false;
            }
        }
        bool own_new =
            only_new_names && (!record_read || (pack_record && (content == Content::base_b ||
                                                                content == Content::index_b)));
        // The previous backups, replaced once the commit is made.
        bool previous_backup = is_finish(reading.state) &&
                               (content == snapshot[static_cast<size_t>(RunName::backup)] ||
                                content == snapshot[static_cast<size_t>(RunName::index_backup)]);
        // What N deletes, by the hash of the record's old files.
        bool deleted_by_n = is_finish(reading.state) && delete_backups && pack_record &&
                            record == Record::pack_with_whole &&
                            (content == Content::base_a || content == Content::index_a);
        EXPECT_TRUE(own_new || previous_backup || deleted_by_n)
            << "lost content " << static_cast<int>(content) << " in state "
            << static_cast<int>(reading.state);
    }
    EXPECT_EQ(read_file(folder.elsewhere.file("victim")), Bytes(5, 'v'));
    return reading.state;
}

Snapshot board(Content base, Content index, Content backup, Content index_backup) {
    Snapshot snapshot;
    snapshot.fill(Content::absent);
    snapshot[static_cast<size_t>(RunName::base)] = base;
    snapshot[static_cast<size_t>(RunName::index)] = index;
    snapshot[static_cast<size_t>(RunName::backup)] = backup;
    snapshot[static_cast<size_t>(RunName::index_backup)] = index_backup;
    return snapshot;
}

struct Step {
    RunName name;
    Content content;
};

using N = RunName;
using C = Content;

// Every folder the steps leave, one after another, from the start.
std::vector<Snapshot> crash_points(Snapshot snapshot, const std::vector<Step>& steps) {
    std::vector<Snapshot> points = {snapshot};
    for (const Step& step : steps) {
        snapshot[static_cast<size_t>(step.name)] = step.content;
        points.push_back(snapshot);
    }
    return points;
}

// A pack of base_a into base_b, step by step, with the previous backups standing; with N the
// backups go before the record does.
std::vector<Snapshot> pack_crash_points(bool with_n) {
    std::vector<Step> steps = {
        {N::new_index, C::partial}, {N::new_index, C::index_b},     {N::new_base, C::partial},
        {N::new_base, C::base_b},   {N::commit_record, C::partial}, {N::commit_record, C::record},
        {N::base_link, C::base_a},  {N::index_link, C::index_a},    {N::base, C::base_b},
        {N::new_base, C::base_a},  // the exchange
        {N::index, C::index_b},     {N::new_index, C::index_a},     {N::backup, C::base_a},
        {N::base_link, C::absent},  {N::index_backup, C::index_a},  {N::index_link, C::absent},
        {N::new_index, C::absent},  {N::new_base, C::absent}};
    if (with_n) {
        steps.push_back({N::backup, C::absent});
        steps.push_back({N::index_backup, C::absent});
    }
    steps.push_back({N::commit_record, C::absent});
    return crash_points(board(C::base_a, C::index_a, C::base_prev, C::index_prev), steps);
}

// The undo of that pack, from the packed board with its backups.
std::vector<Snapshot> undo_crash_points() {
    std::vector<Step> steps = {
        {N::commit_record, C::partial}, {N::commit_record, C::record}, {N::new_base, C::base_a},
        {N::new_index, C::index_a},     {N::base_link, C::base_b},     {N::index_link, C::index_b},
        {N::base, C::base_a},           {N::new_base, C::base_b},      {N::index, C::index_a},
        {N::new_index, C::index_b},     {N::backup, C::base_b},        {N::base_link, C::absent},
        {N::index_backup, C::index_b},  {N::index_link, C::absent},    {N::new_index, C::absent},
        {N::new_base, C::absent},       {N::commit_record, C::absent}};
    return crash_points(board(C::base_b, C::index_b, C::base_a, C::index_a), steps);
}

// Every folder a pack or an undo leaves when cut short ends clean in one run, keeping every
// content but the run's own and those the commit lets go, and with the base either as it was or
// as the run made it.
TEST(FolderStates, EveryCrashPointOfAPackAndAnUndoEndsInOneRun) {
    struct Run {
        const char* name;
        std::vector<Snapshot> points;
        Record record;
        bool delete_backups;
    };
    const Run runs[] = {{"a pack", pack_crash_points(false), Record::pack, false},
                        {"a pack with N", pack_crash_points(true), Record::pack_with_whole, true},
                        {"an undo", undo_crash_points(), Record::undo, false}};
    size_t folders = 0;
    for (const Run& run : runs) {
        bool undo = run.record == Record::undo;
        for (size_t at = 0; at < run.points.size(); ++at) {
            const Snapshot& point = run.points[at];
            SCOPED_TRACE(std::string(run.name) + ", crash point " + std::to_string(at));
            RealFolder folder(point, run.record);
            FolderState state = act_and_check(folder, point, run.record, run.delete_backups);
            const FolderStateRow& row = folder_state_row(state);
            EXPECT_TRUE(row.pack == FolderGoOn::pack || row.pack == FolderGoOn::done)
                << static_cast<int>(state);
            EXPECT_EQ(folder_state_read(folder.files, nullptr).state, FolderState::clean);
            // Made: the exchange stands (the base is the run's new file), or the record is gone
            // after it.
            bool made = folder.under(N::base) == (undo ? C::base_a : C::base_b);
            EXPECT_EQ(folder.under(N::index), made != undo ? C::index_b : C::index_a);
            if (undo) {
                EXPECT_EQ(folder.under(N::backup), made ? C::base_b : C::base_a);
                EXPECT_EQ(folder.under(N::index_backup), made ? C::index_b : C::index_a);
            } else if (!made) {
                // Before the commit the previous backups stand as they were.
                EXPECT_EQ(folder.under(N::backup), C::base_prev);
                EXPECT_EQ(folder.under(N::index_backup), C::index_prev);
            } else {
                EXPECT_EQ(folder.under(N::backup), run.delete_backups ? C::absent : C::base_a);
                EXPECT_EQ(folder.under(N::index_backup),
                          run.delete_backups ? C::absent : C::index_a);
            }
            // Once the exchange is made the base never goes back.
            bool exchanged = at > (undo ? 6u : 8u);
            EXPECT_EQ(made, exchanged);
            ++folders;
        }
    }
    std::printf("%zu crash points acted on\n", folders);
}

// Folders no run leaves: whatever stands, the action loses no content it may not, follows no
// link, and leaves a folder that reads clean or, where it stops, as it was.
TEST(FolderStates, ASampleOfOtherFoldersLosesNothing) {
    const std::array<Content, 12> choices = {C::absent,     C::base_a,  C::base_b,  C::base_prev,
                                             C::base_other, C::index_a, C::index_b, C::index_other,
                                             C::partial,    C::folder,  C::symlink, C::absent};
    const std::array<Record, 5> records = {Record::none, Record::torn, Record::pack,
                                           Record::pack_with_whole, Record::undo};
    std::mt19937 random(20261225);
    for (int sample = 0; sample < 400; ++sample) {
        Snapshot snapshot;
        for (Content& content : snapshot) {
            content = choices[random() % choices.size()];
        }
        Record record = records[random() % records.size()];
        bool delete_backups = random() % 2 == 0;
        SCOPED_TRACE("sample " + std::to_string(sample));
        RealFolder folder(snapshot, record);
        FolderState state = act_and_check(folder, snapshot, record, delete_backups);
        FolderState again = folder_state_read(folder.files, nullptr).state;
        if (folder_state_row(state).action == FolderAction::nothing) {
            EXPECT_EQ(again, state);
        } else if (again != FolderState::clean) {
            // Only a folder of the run's names or one the action may not touch can stand.
            EXPECT_EQ(again, FolderState::folder_in_the_way) << static_cast<int>(state);
        }
    }
}

// A record that cannot be read is no answer either: its state stops the run, and its action (the
// real one) touches nothing; so also for an undo's record.
TEST(FolderStates, ARecordThatCannotBeReadStopsTouchingNothing) {
    for (Record record : {Record::pack, Record::undo}) {
        SCOPED_TRACE(record == Record::pack ? "a pack's record" : "an undo's record");
        Snapshot snapshot = board(C::base_b, C::index_b, C::base_a, C::index_a);
        snapshot[static_cast<size_t>(N::new_base)] = C::base_a;
        snapshot[k_record] = C::record;
        RealFolder folder(snapshot, record);
        std::map<Content, std::set<std::string>> before = folder.contents();
        FolderReading reading;
        bool done = false;
        {
            FaultCounter faults;  // every read of the record fails
            faults.fail(DosOperation::read, DosFault{.system_error = EIO, .short_transfer = false});
            reading = folder_state_read(folder.files, nullptr);
            FolderActed acted;
            done = folder_state_act(folder.files, reading, true, acted);
        }
        EXPECT_EQ(reading.state, FolderState::record_unreadable);
        EXPECT_EQ(folder_state_row(reading.state).pack, FolderGoOn::stop);
        EXPECT_EQ(folder_state_row(reading.state).crossed, FolderGoOn::stop);
        EXPECT_TRUE(done);
        EXPECT_EQ(folder.contents(), before);
    }
}

// With N the backups go only when they hash as the record's old files, right before the deletion.
TEST(FolderStates, NDeletesABackupOnlyByItsHash) {
    struct Case {
        Content backup;
        Record record;
        bool base_kept;
    };
    for (const Case& c : {Case{C::base_a, Record::pack_with_whole, false},
                          Case{C::base_other, Record::pack_with_whole, true},
                          Case{C::base_a, Record::pack, true}}) {
        Snapshot snapshot = board(C::base_b, C::index_b, c.backup, C::index_a);
        snapshot[k_record] = C::record;
        RealFolder folder(snapshot, c.record);
        FolderReading reading = folder_state_read(folder.files, nullptr);
        ASSERT_EQ(reading.state, FolderState::committed);
        FolderActed acted;
        EXPECT_TRUE(folder_state_act(folder.files, reading, true, acted));
        EXPECT_EQ(acted.base_kept, c.base_kept);
        EXPECT_EQ(folder.under(N::backup), c.base_kept ? c.backup : C::absent);
        // The record is now the note of the last pack, unless N left no backup.
        EXPECT_EQ(identity_of(folder.files.note).has_value(), c.base_kept);
    }
}

// A file under a run's name that stands nowhere else is moved aside and named, never deleted.
TEST(FolderStates, ALastCopyUnderARunNameIsKeptAside) {
    Snapshot snapshot = board(C::base_other, C::index_a, C::base_prev, C::index_prev);
    snapshot[static_cast<size_t>(N::base_link)] = C::base_b;  // a packed base found nowhere else
    snapshot[k_record] = C::record;
    RealFolder folder(snapshot, Record::pack);
    FolderReading reading = folder_state_read(folder.files, nullptr);
    ASSERT_EQ(reading.state, FolderState::base_changed);
    FolderActed acted;
    EXPECT_TRUE(folder_state_act(folder.files, reading, false, acted));
    ASSERT_EQ(acted.moved_aside.size(), 1u);
    EXPECT_EQ(acted.moved_aside[0], folder.dir.file("msgs.bak.ka-vex-kept"));
    EXPECT_EQ(read_file(acted.moved_aside[0]), bytes_of(C::base_b));
    EXPECT_EQ(folder.under(N::base), C::base_other);
}

// --- The classifier in memory -------------------------------------------------------------

// What one name holds in a combination, relative to the record: its old file, its new file.
enum class Holds { absent, old_file, new_file, other, folder, link, no_answer };
constexpr size_t k_holds = 7;

// The looks of each name holding each kind of file, taken once from real folders through the
// reading itself, so that identities and fingerprints are exactly what a run sees.
struct Looks {
    std::array<std::array<NameLook, k_run_names>, k_holds> of;
    CommitRecord record;
};

Looks looks_for(Record record) {
    Looks looks;
    bool undo = record == Record::undo;
    std::map<Holds, std::pair<Content, Content>> made = {
        {Holds::old_file, {undo ? C::base_b : C::base_a, undo ? C::index_b : C::index_a}},
        {Holds::new_file, {undo ? C::base_a : C::base_b, undo ? C::index_a : C::index_b}},
        {Holds::other, {C::base_other, C::index_other}}};
    Snapshot with_old =
        board(made[Holds::old_file].first, made[Holds::old_file].second, C::absent, C::absent);
    with_old[static_cast<size_t>(N::new_base)] = made[Holds::new_file].first;
    with_old[static_cast<size_t>(N::new_index)] = made[Holds::new_file].second;
    with_old[k_record] = C::record;
    RealFolder source(with_old, record == Record::none ? Record::pack : record);
    FolderView view = folder_view_read(source.files, nullptr);
    looks.record = view.commit;
    for (auto [holds, contents] : made) {
        Snapshot snapshot;
        for (size_t i = 0; i < k_record; ++i) {
            snapshot[i] = is_index(i) ? contents.second : contents.first;
        }
        // The same inodes as in the source folder, so that the record's old file is that file.
        ScopedTempDir dir;
        BaseFiles files = files_in(dir);
        std::array<std::string, k_run_names> names = run_names(files);
        for (size_t i = 0; i < k_record; ++i) {
            Content content = snapshot[i];
            std::string from = content == with_old[0]   ? source.names[0]
                               : content == with_old[1] ? source.names[1]
                               : content == with_old[4] ? source.names[4]
                               : content == with_old[5] ? source.names[5]
                                                        : "";
            if (from.empty()) {
                write_file(names[i], bytes_of(content));
            } else {
                EXPECT_EQ(::link(from.c_str(), names[i].c_str()), 0);
            }
        }
        const CommitRecord* against = record == Record::none ? nullptr : &looks.record;
        looks.of[static_cast<size_t>(holds)] = folder_view_read(files, against).looks;
    }
    ScopedTempDir odd;
    BaseFiles files = files_in(odd);
    std::array<std::string, k_run_names> names = run_names(files);
    for (size_t i = 0; i < k_record; ++i) {
        EXPECT_EQ(::mkdir(names[i].c_str(), 0700), 0);
    }
    looks.of[static_cast<size_t>(Holds::folder)] = folder_view_read(files, nullptr).looks;
    for (size_t i = 0; i < k_record; ++i) {
        ::rmdir(names[i].c_str());
        EXPECT_EQ(::symlink("elsewhere", names[i].c_str()), 0);
    }
    looks.of[static_cast<size_t>(Holds::link)] = folder_view_read(files, nullptr).looks;
    for (NameLook& look : looks.of[static_cast<size_t>(Holds::no_answer)]) {
        look.kind = NameKind::unreadable;
        look.error = EIO;
    }
    return looks;
}

bool stops_for_no_answer(FolderState state) {
    return state == FolderState::unreadable || state == FolderState::unreadable_after ||
           state == FolderState::folder_in_the_way || state == FolderState::record_unreadable;
}

// What the record name holds, and how it reads, in the combinations.
struct RecordCase {
    const char* name;
    Record record;      // the record read (none for no complete record)
    Holds record_name;  // what stands under the record's name
    bool unreadable;    // a file that could not be read
};

TEST(FolderClassifier, EveryCombinationOfNamesAndRecords) {
    const RecordCase cases[] = {
        {"no record", Record::none, Holds::absent, false},
        {"junk under the record's name", Record::none, Holds::other, false},
        {"a folder under the record's name", Record::none, Holds::folder, false},
        {"no answer for the record's name", Record::none, Holds::no_answer, false},
        {"a record that cannot be read", Record::none, Holds::other, true},
        {"a pack's record", Record::pack, Holds::other, false},
        {"an undo's record", Record::undo, Holds::other, false},
    };
    // The sanitizer build takes every fifth combination (five and the seven kinds of name share
    // no factor, so every name still takes every kind): the same checks, in its time.
    constexpr size_t k_stride = k_sanitized ? 5 : 1;
    size_t combinations = 1;
    for (size_t i = 0; i < k_record; ++i) {
        combinations *= k_holds;
    }
    std::map<FolderState, size_t> seen;
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Looks looks = looks_for(c.record);
        FolderView view;
        view.record = c.record != Record::none;
        view.record_unreadable = c.unreadable;
        if (view.record) {
            view.commit = looks.record;
        }
        view.looks[k_record] = looks.of[static_cast<size_t>(c.record_name)][0];
        if (c.record_name == Holds::absent) {
            view.looks[k_record] = NameLook{};
        }
        std::array<Holds, k_record> holds;
        size_t failures = 0;
        for (size_t number = 0; number < combinations && failures < 5; number += k_stride) {
            size_t digits = number;
            for (size_t i = 0; i < k_record; ++i) {
                holds[i] = static_cast<Holds>(digits % k_holds);
                digits /= k_holds;
                view.looks[i] = holds[i] == Holds::absent
                                    ? NameLook{}
                                    : looks.of[static_cast<size_t>(holds[i])][i];
            }
            FolderState state = folder_state_classify(view).state;
            ++seen[state];
            Holds base = holds[static_cast<size_t>(N::base)];
            bool bad = false;
            switch (state) {
                case FolderState::committed:
                case FolderState::index_pending:
                case FolderState::index_changed:
                case FolderState::unreadable_after:
                    bad = !view.record || base != Holds::new_file;
                    break;
                case FolderState::base_changed:
                    bad = !view.record || base == Holds::old_file || base == Holds::new_file ||
                          base == Holds::no_answer;
                    break;
                case FolderState::cut_before_commit:
                    bad = view.record && base != Holds::old_file;
                    break;
                case FolderState::clean:
                    for (RunName own : {N::new_base, N::new_index, N::base_link, N::index_link}) {
                        bad = bad || holds[static_cast<size_t>(own)] != Holds::absent;
                    }
                    bad = bad || view.record || c.record_name != Holds::absent;
                    break;
                default:
                    break;
            }
            // A name that gave no answer decides nothing: what it held would not change the state.
            if (!bad && !stops_for_no_answer(state)) {
                for (size_t i = 0; i < k_record && !bad; ++i) {
                    if (holds[i] != Holds::no_answer) {
                        continue;
                    }
                    FolderView other = view;
                    for (Holds instead : {Holds::absent, Holds::old_file, Holds::new_file}) {
                        other.looks[i] = instead == Holds::absent
                                             ? NameLook{}
                                             : looks.of[static_cast<size_t>(instead)][i];
                        bad = bad || folder_state_classify(other).state != state;
                    }
                }
            }
            if (bad) {
                ++failures;
                std::string shown;
                for (Holds h : holds) {
                    shown += std::to_string(static_cast<int>(h));
                }
                ADD_FAILURE() << "combination " << shown << " read as state "
                              << static_cast<int>(state);
            }
        }
    }
    // Every state is met somewhere: a classifier that stops on everything cannot pass.
    for (const FolderStateRow& row : k_folder_states) {
        EXPECT_GT(seen[row.state], 0u) << static_cast<int>(row.state);
    }
    size_t total = 0;
    for (const auto& [state, count] : seen) {
        total += count;
    }
    std::printf("%zu combinations classified\n", total);
}

// Every state has its row, in the order of the enumeration, and every row that acts says what it
// did in a line of its own.
TEST(FolderStateTable, OneRowPerStateWithItsLine) {
    for (size_t i = 0; i < k_folder_states.size(); ++i) {
        const FolderStateRow& row = k_folder_states[i];
        EXPECT_EQ(static_cast<size_t>(row.state), i);
        EXPECT_EQ(row.line.empty(), row.state == FolderState::clean) << i;
    }
}

}  // namespace
