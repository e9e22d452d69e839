// The reading of a base's folder and the actions of its states, on folders built by hand: a
// commit record absent, complete or torn; the base, the index, the temporaries and the backups
// each holding the old file, the new one, another program's file, or nothing; links and folders
// in the way. Each folder must be read as its state, and its action must leave exactly the
// folder given, never moving a file that is neither the old one nor the new one.
#include "driver/folder_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "driver/base_names.h"
#include "temp_dir.h"

namespace {

// The contents a name can hold in a case. A backup given as old_link is a second name of the
// file under the board's name, as a run makes it.
enum class Is {
    none,
    old_base,
    new_base,
    other_base,
    old_index,
    new_index,
    other_index,
    junk,
    // Used only to build a folder. now() goes by contents and reports such a name as old_base or
    // old_index.
    old_link,
    folder,
    symlink
};

struct FolderCase {
    // Also becomes the test's name, with an underscore for each character that is not a letter or
    // digit, so two rows must differ in more than punctuation.
    const char* name;
    std::map<std::string, Is> folder;  // msgs, msgs.ndx, msgs.bak, msgs.bdx, msgs.ka-vex-tmp, ...
    // complete_no_whole is a readable record that lacks the whole-file fingerprint of the old
    // base; torn is one whose text breaks off early.
    enum { no_record, complete, torn, complete_no_whole } record;
    FolderState state;
    // Reaches only folder_state_finish, so it changes nothing in a row whose state leads to
    // another action.
    bool delete_backups;
    std::map<std::string, Is> after;  // the folder the action leaves (a stop leaves it as it was)
    // What folder_state_finish reports about backups it did not delete. Under any other action it
    // keeps its default, which the rows write as {}.
    BackupsKept kept;
};

// The files are static, so each is built once and the returned reference stays good for the whole
// run. Message 2 is killed in old_base, and new_base is the same base with only messages 1 and 3.
const Bytes& contents(Is is) {
    static const Bytes old_base = build_base({message(1), killed(message(2)), message(3)});
    static const Bytes new_base =
        base_header(3, 1, 2) + message_blocks(message(1)) + message_blocks(message(3));
    // A node's post appended to the packed base.
    static const Bytes other_base = new_base + message_blocks(message(4));
    // The indexes go with the bases: from old to new, the second entry, -4 for the killed message,
    // becomes 0 and the third drops from 6 to 4. other_index differs from new_index in that third
    // entry alone, 8 instead of 4, so a reading has to look at the contents to tell them apart.
    static const Bytes old_index = index_bytes({2, -4, 6}, 12);
    static const Bytes new_index = index_bytes({2, 0, 4}, 12);
    static const Bytes other_index = index_bytes({2, 0, 8}, 12);
    static const Bytes junk(7, 'j');
    switch (is) {
        case Is::old_base:
            return old_base;
        case Is::new_base:
            return new_base;
        case Is::other_base:
            return other_base;
        case Is::old_index:
            return old_index;
        case Is::new_index:
            return new_index;
        case Is::other_index:
            return other_index;
        // Of the calls from make, only junk ends here, since make deals with nothing, links and
        // folders itself.
        default:
            return junk;
    }
}

const std::string k_tmp = ".ka-vex-tmp";

// Builds a case's folder on disk, hands its names to the code under test through files, and
// afterwards reports by now() what stands there in the same terms as the case.
struct Folder {
    ScopedTempDir dir;
    BaseFiles files;
    ScopedTempDir elsewhere;  // where a planted link points

    explicit Folder(const FolderCase& c) {
        files.base_name = dir.file("msgs");
        files.backup_name = dir.file("msgs.bak");
        files.index_name = dir.file("msgs.ndx");
        files.index_backup = dir.file("msgs.bdx");
        files.new_base_name = files.base_name + k_tmp;
        files.new_index_name = files.index_name + k_tmp;
        // The test reads these five bytes back at its end: a write or removal that followed the
        // planted link would change them or lose the file.
        write_file(elsewhere.file("victim"), Bytes(5, 'v'));
        // link() needs its target to exist, and the map gives the names in sorted order. msgs.bdx
        // comes before msgs.ndx, so in a single pass its link would be tried before the index was
        // there.
        for (bool links : {false, true}) {  // the second names after the files they name
            for (const auto& [name, is] : c.folder) {
                if ((is == Is::old_link) == links) {
                    make(name, is);
                }
            }
        }
        write_record(c);
    }

    // ASSERT lines work only in functions that return void, so they cannot stand in the
    // constructor itself. A failure marks the test as failed but leaves only this function; the
    // constructor goes on.
    void make(const std::string& name, Is is) {
        std::string path = dir.file(name);
        switch (is) {
            case Is::none:
                return;
            case Is::old_link: {
                // Any name but msgs.bak is taken for the index backup, so old_link suits only
                // msgs.bak and msgs.bdx.
                std::string own = name == "msgs.bak" ? "msgs" : "msgs.ndx";
                // A hard link makes one file with two names, which a copy with equal bytes would
                // not be. The row with only such links beside the old files expects
                // cut_before_commit, while separate backups beside new files are a clean folder.
                ASSERT_EQ(::link(dir.file(own).c_str(), path.c_str()), 0) << name;
                return;
            }
            case Is::folder:
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                return;
            case Is::symlink:
                ASSERT_EQ(::symlink(elsewhere.file("victim").c_str(), path.c_str()), 0);
                return;
            default:
                write_file(path, contents(is));
        }
    }

    // The record a run that packed old_base into new_base would have written.
    void write_record(const FolderCase& c) {
        // The record ends in the same suffix as the two new files, and its name must stay equal to
        // r below.
        std::string name = dir.file("msgs.commit" + k_tmp);
        if (c.record == FolderCase::no_record) {
            return;
        }
        if (c.record == FolderCase::torn) {
            // The text stops within its second line, as a write cut short would leave it.
            write_text_file(name, "ka-vex: commit record of a run cut short, format 2\nnew-ba");
            return;
        }
        // The fingerprints are taken from model files, not from the case's folder, which may hold
        // neither the old base nor the new one. In the row with no base at all, the record still
        // describes both.
        ScopedTempDir model;
        for (Is is : {Is::old_base, Is::new_base, Is::old_index, Is::new_index}) {
            // Each model file is named by the number of its enumerator, 1 for old_base and 2 for
            // new_base, and the lambda below must form the name in the same way.
            write_file(model.file(std::to_string(static_cast<int>(is))), contents(is));
        }
        auto print = [&](Is is, FingerprintOf kind) {
            return commit_record_fingerprint(model.file(std::to_string(static_cast<int>(is))),
                                             kind);
        };
        CommitRecord record;
        // Both bases are known by their ends, the indexes by their whole contents.
        record.new_base = *print(Is::new_base, FingerprintOf::ends);
        record.old_base = *print(Is::old_base, FingerprintOf::ends);
        // This fingerprint decides whether a backup may be deleted. With it, the committed row
        // with N loses both backups; without it, the same folder keeps both and kept becomes
        // {true, true}. If msgs.bak no longer matches it, that file alone stays and kept is {true,
        // false}.
        if (c.record == FolderCase::complete) {
            record.old_base_whole = print(Is::old_base, FingerprintOf::whole);
        }
        record.new_index = print(Is::new_index, FingerprintOf::whole);
        record.old_index = print(Is::old_index, FingerprintOf::whole);
        ASSERT_TRUE(commit_record_write(name, record));
    }

    // What stands in the folder now, as the case writes it.
    std::map<std::string, Is> now() const {
        std::map<std::string, Is> seen;
        for (const std::string& name : list_files(dir.path)) {
            std::string path = dir.file(name);
            // lstat looks at the link itself; stat would follow it and report the victim as an
            // ordinary file.
            struct stat info = {};
            ::lstat(path.c_str(), &info);
            if (S_ISDIR(info.st_mode)) {
                seen[name] = Is::folder;
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                seen[name] = Is::symlink;
                continue;
            }
            Bytes bytes = read_file(path);
            // Whatever matches none of the contents below stays junk. That includes a record left
            // in place, so the last row of the table expects r as junk.
            seen[name] = Is::junk;
            // These contents must differ from one another, or the last match in the list would
            // win.
            for (Is is : {Is::old_base, Is::new_base, Is::other_base, Is::old_index, Is::new_index,
                          Is::other_index}) {
                if (bytes == contents(is)) {
                    seen[name] = is;
                }
            }
        }
        return seen;
    }
};

// googletest finds this by the type of its argument, so it must stay in FolderCase's namespace.
// Without it a failure would show the raw bytes of the case.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

// The strings here and k_tmp are built at run time in the order they stand in the file, so they
// must come before the table that copies them.
const std::string r = "msgs.commit" + k_tmp;
const std::string nb = "msgs" + k_tmp;
const std::string ni = "msgs.ndx" + k_tmp;

// With a complete record and no folder in the way, what msgs holds sets the direction. The old
// base leads back to the old files alone. The new base leads forward: a waiting new index is
// renamed over the old one, and an index that fits neither step is index_changed. Any other base,
// or none, is base_changed, and msgs stays as it is. Temporaries and record are gone afterwards in
// every row but the last, and backups that are files of their own survive unless N and the record
// allow their deletion.
const FolderCase k_folder_cases[] = {
    {"a clean folder",
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}},
     FolderCase::no_record,
     FolderState::clean,
     false,
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}},
     {}},
    {"the backups of a finished run",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     FolderCase::no_record,
     FolderState::clean,
     false,
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     {}},
    {"second names given, nothing made yet",
     {{"msgs", Is::old_base},
      {"msgs.ndx", Is::old_index},
      {"msgs.bak", Is::old_link},
      {"msgs.bdx", Is::old_link}},
     FolderCase::no_record,
     FolderState::cut_before_commit,
     false,
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}},
     {}},
    {"junk and a link under temporary names, no record",
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}, {nb, Is::junk}, {ni, Is::symlink}},
     FolderCase::no_record,
     FolderState::cut_before_commit,
     false,
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}},
     {}},
    {"a torn record and the new files",
     {{"msgs", Is::old_base},
      {"msgs.ndx", Is::old_index},
      {"msgs.bak", Is::old_link},
      {nb, Is::new_base},
      {ni, Is::new_index}},
     FolderCase::torn,
     FolderState::cut_before_commit,
     false,
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}},
     {}},
    {"a complete record, the commit rename not made",
     {{"msgs", Is::old_base},
      {"msgs.ndx", Is::old_index},
      {"msgs.bak", Is::old_link},
      {"msgs.bdx", Is::old_link},
      {nb, Is::new_base},
      {ni, Is::new_index}},
     FolderCase::complete,
     FolderState::cut_before_commit,
     true,
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}},
     {}},
    {"a complete record, the base renamed, the index not",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::old_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_link},
      {ni, Is::new_index}},
     FolderCase::complete,
     FolderState::index_pending,
     false,
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     {}},
    {"a complete record, both renamed, with N",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     FolderCase::complete,
     FolderState::committed,
     true,
     {{"msgs", Is::new_base}, {"msgs.ndx", Is::new_index}},
     {}},
    {"with N, a backup edited in the middle",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::junk},
      {"msgs.bdx", Is::old_index}},
     FolderCase::complete,
     FolderState::committed,
     true,
     {{"msgs", Is::new_base}, {"msgs.ndx", Is::new_index}, {"msgs.bak", Is::junk}},
     {true, false}},
    {"with N, a record that vouches for no backup (no N, or damage)",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     FolderCase::complete_no_whole,
     FolderState::committed,
     true,
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     {true, true}},
    {"a node's post after the commit, the record left",
     {{"msgs", Is::other_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     FolderCase::complete,
     FolderState::base_changed,
     true,
     {{"msgs", Is::other_base},
      {"msgs.ndx", Is::new_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     {}},
    {"another program's base before the commit",
     {{"msgs", Is::other_base},
      {"msgs.ndx", Is::old_index},
      {"msgs.bak", Is::old_base},
      {nb, Is::new_base},
      {ni, Is::new_index}},
     FolderCase::complete,
     FolderState::base_changed,
     false,
     {{"msgs", Is::other_base}, {"msgs.ndx", Is::old_index}, {"msgs.bak", Is::old_base}},
     {}},
    {"no base at all",
     {{"msgs.ndx", Is::old_index}, {"msgs.bak", Is::old_base}, {nb, Is::new_base}},
     FolderCase::complete,
     FolderState::base_changed,
     false,
     {{"msgs.ndx", Is::old_index}, {"msgs.bak", Is::old_base}},
     {}},
    {"the index changed between the renames",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::other_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index},
      {ni, Is::new_index}},
     FolderCase::complete,
     FolderState::index_changed,
     true,
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::other_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_index}},
     {}},
    {"the new index lost before its rename",
     {{"msgs", Is::new_base},
      {"msgs.ndx", Is::old_index},
      {"msgs.bak", Is::old_base},
      {"msgs.bdx", Is::old_link}},
     FolderCase::complete,
     FolderState::index_changed,
     false,
     {{"msgs", Is::new_base}, {"msgs.ndx", Is::old_index}, {"msgs.bak", Is::old_base}},
     {}},
    {"a folder under a temporary name",
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}, {nb, Is::folder}},
     FolderCase::complete,
     FolderState::folder_in_the_way,
     false,
     {{"msgs", Is::old_base}, {"msgs.ndx", Is::old_index}, {nb, Is::folder}, {r, Is::junk}},
     {}},
};

class FolderStates : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderStates, ReadAndActed) {
    const FolderCase& c = GetParam();
    Folder folder(c);
    FolderReading reading = folder_state_read(folder.files, nullptr);
    // A wrong state ends the test here, before an action meant for another state can run on the
    // folder.
    ASSERT_EQ(reading.state, c.state);
    const FolderStateRow& row = folder_state_row(reading.state);
    EXPECT_EQ(row.state, c.state);  // the table is in the order of the states
    // Only finish fills this in, so for the other actions the comparison below is between two
    // defaults.
    BackupsKept kept;
    switch (row.action) {
        case FolderAction::nothing:
        case FolderAction::stop:
            break;
        case FolderAction::remove:
            // The commit data is passed on only if a record was read; a null pointer stands for
            // none.
            EXPECT_TRUE(
                folder_state_remove(folder.files, reading.record ? &reading.commit : nullptr));
            break;
        case FolderAction::finish:
            EXPECT_TRUE(folder_state_finish(folder.files, reading, c.delete_backups, kept));
            break;
    }
    // The maps must match exactly, so a leftover file fails the row just as a missing one does.
    EXPECT_EQ(folder.now(), c.after);
    EXPECT_EQ(kept.base, c.kept.base);
    EXPECT_EQ(kept.index, c.kept.index);
    EXPECT_EQ(read_file(folder.elsewhere.file("victim")), Bytes(5, 'v'));  // never followed
    // Whatever the action left is read again as a state that needs nothing more, or as the
    // same stop.
    FolderState again = folder_state_read(folder.files, nullptr).state;
    EXPECT_TRUE(again == FolderState::clean || again == c.state) << static_cast<int>(again);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderStates, testing::ValuesIn(k_folder_cases),
                         [](const testing::TestParamInfo<FolderCase>& param) {
                             // googletest accepts only letters, digits and underscores in these
                             // names: "a clean folder" becomes a_clean_folder.
                             std::string name;
                             for (const char* p = param.param.name; *p != '\0'; ++p) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // may have, hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Every state has its row, in the order of the enumeration, and every row that lets a run go on
// or end says what stands in a line of its own.
TEST(FolderStateTable, OneRowPerStateWithItsLine) {
    for (size_t i = 0; i < k_folder_states.size(); ++i) {
        const FolderStateRow& row = k_folder_states[i];
        // A state's number serves as its position in the table, so a row put in out of order fails
        // here.
        EXPECT_EQ(static_cast<size_t>(row.state), i);
        // This holds both ways: a row that acts or stops must have a line, and a row with nothing
        // to do must not.
        EXPECT_EQ(row.line.empty(), row.action == FolderAction::nothing) << i;
    }
}

}  // namespace
