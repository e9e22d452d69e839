// A pack on a disk that is too full for it: a small memory file system holds a base that cannot
// be packed in the space left. The built ka-vex, packing or in a dry run, must say so in one line
// (the room needed, the room free, the file system) before it touches anything, and end with
// exit code 1; a disk that has the room once the old backups are gone packs. Needs the right to
// mount; skipped otherwise. (A disk that fills during the pack is the fault sweep's.)
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base_writer.h"
#include "screen_lines.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace {

std::string text_of_blocks(size_t blocks) {
    std::string text;
    while (text.size() < blocks * k_block_size) {
        text += "A line of a message that fills the disk.\r";
    }
    text.resize(blocks * k_block_size);
    return text;
}

struct FullDiskCase {
    const char* what;
    int messages;         // each of 1 header and 9 text blocks
    size_t index_length;  // bytes of the old index
    std::vector<std::string> options;
    size_t stale_backup;  // bytes of a backup of an earlier run, which stays until the commit
    int64_t needed;       // the bound: the base's and index's 4 KiB blocks, and two more
    int64_t free;         // on the 256 KiB disk, counting the stale backup
};

TEST(FullDisk, PackWithoutRoomIsRefusedBeforeAnythingIsTouched) {
    for (const FullDiskCase& c : {
             // 150 KiB of base on a 256 KiB disk: no room for a second copy.
             FullDiskCase{"new base too large", 120, 400, {}, 0, 167936, 98304},
             FullDiskCase{"new base too large, delete backups", 120, 400, {"N"}, 0, 167936, 98304},
             // 78 KiB of base and a 68 KiB index: the index's room is counted too.
             FullDiskCase{"base and index too large", 62, 70000, {"S"}, 0, 163840, 102400},
             // Without the index, the base alone fits.
             FullDiskCase{"the same without the index", 62, 70000, {"NOINDEX"}, 0, 90112, 102400},
             // 88 KiB of base and as large a backup of an earlier pack: that backup stays until
             // the commit, so its room is not there for the new base.
             FullDiskCase{"room only after the old backup", 70, 400, {}, 89600, 102400, 73728},
         }) {
        SCOPED_TRACE(c.what);
        SmallDisk disk("size=256k");
        if (!disk.mounted) {
            GTEST_SKIP() << "a small memory file system is needed (" << disk.error << ")";
        }
        std::vector<MessageSpec> messages;
        for (int i = 1; i <= c.messages; ++i) {
            messages.push_back(message(i, text_of_blocks(9)));
        }
        Bytes base = build_base(messages);
        Bytes index = index_bytes({2, 12, 22}, c.index_length);
        write_file(disk.dir.file("msgs"), base);
        write_file(disk.dir.file("msgs.ndx"), index);
        write_text_file(disk.dir.file("TAGS.KOR"), tags_text({"---"}));
        if (c.stale_backup != 0) {
            write_file(disk.dir.file("msgs.bak"), Bytes(c.stale_backup, 'b'));
        }
        ASSERT_EQ(read_file(disk.dir.file("msgs")), base) << "the fixture itself did not fit";
        ASSERT_EQ(read_file(disk.dir.file("msgs.ndx")), index) << "the fixture itself did not fit";
        std::vector<std::string> files = list_files(disk.dir.path);
        std::vector<std::string> arguments = {"msgs"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        std::vector<std::string> dry_arguments = arguments;
        dry_arguments.push_back("--dry-run");

        RunResult dry = run_ka_vex(disk.dir.path, dry_arguments);
        RunResult run = run_ka_vex(disk.dir.path, arguments);

        if (c.needed > c.free) {
            // After the banner, one line: the file system, the room needed and free, the base.
            const Said line{
                "not enough room",
                {disk.dir.path, std::to_string(c.needed), std::to_string(c.free), "MSGS"},
                "Unable to pack"};
            for (const RunResult* result : {&dry, &run}) {
                EXPECT_EQ(result->exit_code, 1) << result->output;
                EXPECT_TRUE(
                    shows(result->output.substr(result->output.find("\r\n\r\n") + 4), line));
            }
            EXPECT_EQ(list_files(disk.dir.path), files);
            EXPECT_EQ(read_file(disk.dir.file("msgs")), base);
            EXPECT_EQ(read_file(disk.dir.file("msgs.ndx")), index);
        } else {
            EXPECT_EQ(dry.exit_code, 0) << dry.output;
            EXPECT_NE(line_saying(dry.output, {"Room the pack needs", {std::to_string(c.needed)}}),
                      "")
                << dry.output;
            EXPECT_EQ(run.exit_code, 0) << run.output;
            EXPECT_EQ(read_file(disk.dir.file("msgs")), base) << "all kept";
            // Nothing dropped, nothing cut, the header as it was: nothing changed, no backup made.
            EXPECT_NE(
                line_saying(run.output, {"no backups were made", {"MSGS"}, "Nothing changed"}), "")
                << run.output;
            EXPECT_EQ(list_files(disk.dir.path), files);
        }
    }
}

// Out of inodes, with room to spare: the file that could not be made is named with the reason,
// the run's last line says that the base was left as it was, and the folder holds what it held.
TEST(FullDisk, NoFreeInodeNamesTheFileThatCouldNotBeMade) {
    struct {
        const char* what;
        const char* option;  // the root folder and the three board files take four inodes
        const char* made;
        const char* dos_line_after;  // what follows the DOS error line up to the last line
    } const cases[] = {
        {"the new base", "size=1m,nr_inodes=4", "MSGS.ka-vex-tmp", "\r\n"},
        {"the new index", "size=1m,nr_inodes=5", "MSGS.NDX.ka-vex-tmp",
         "\r\n\a\r\nError Opening New Index file!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk(c.option);
        if (!disk.mounted) {
            GTEST_SKIP() << "a small memory file system is needed (" << disk.error << ")";
        }
        Bytes base = build_base({message(1), killed(message(2))});
        Bytes index = index_bytes({2, -4}, 8);
        write_file(disk.dir.file("msgs"), base);
        write_file(disk.dir.file("msgs.ndx"), index);
        write_text_file(disk.dir.file("TAGS.KOR"), tags_text({"---"}));
        std::vector<std::string> files = list_files(disk.dir.path);

        RunResult run = run_ka_vex(disk.dir.path, {"msgs", "S"});

        EXPECT_EQ(run.exit_code, 1) << run.output;
        std::string made = c.made;
        std::string ending = "DOS error [no room for a new file] on " + made + c.dos_line_after +
                             "Pack failed, base left as it was : MSGS (no room for a new file "
                             "on " +
                             made + ")\r\n";
        EXPECT_TRUE(run.output.ends_with(ending)) << run.output;
        EXPECT_EQ(list_files(disk.dir.path), files);
        EXPECT_EQ(read_file(disk.dir.file("msgs")), base);
        EXPECT_EQ(read_file(disk.dir.file("msgs.ndx")), index);
    }
}

}  // namespace
