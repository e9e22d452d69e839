// A pack on a disk that really runs full: a small memory file system holds a base that cannot be
// packed in the space left. The built ka-vex must name the file that did not fit and the full
// disk, fail with exit code 1 and leave the base and its index as they were. Needs the right to
// mount; skipped otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base_writer.h"
#include "temp_dir.h"

namespace {

// A memory file system mounted on a fresh folder for the life of the object.
struct SmallDisk {
    ScopedTempDir dir;
    bool mounted = false;
    std::string error;

    explicit SmallDisk(const char* size_option) {
        if (::geteuid() != 0) {
            error = "not running as root";
            return;
        }
        if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, size_option) != 0) {
            error = std::string("mount failed: ") + std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted) {
            ::umount2(dir.path.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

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
    int kept_every;       // every n-th message is active, the others killed
    size_t index_length;  // bytes of the old index
    std::vector<std::string> options;
    const char* full_file;  // the file the DOS error line names
};

TEST(FullDisk, PackThatDoesNotFitLeavesTheBaseAsItWas) {
    for (const FullDiskCase& c : {
             // 150 KiB of base on a 256 KiB disk: the new base runs out of room.
             FullDiskCase{"new base too large", 120, 1, 400, {}, "MSGS"},
             // The same with N: no backup may be deleted.
             FullDiskCase{"new base too large, delete backups", 120, 1, 400, {"N"}, "MSGS"},
             // Three messages in four dropped: the new base fits, the new index does not.
             FullDiskCase{"new index too large", 100, 4, 70000, {"S"}, "MSGS.NDX"},
         }) {
        SCOPED_TRACE(c.what);
        SmallDisk disk("size=256k");
        if (!disk.mounted) {
            GTEST_SKIP() << "a small memory file system is needed (" << disk.error << ")";
        }
        std::vector<MessageSpec> messages;
        for (int i = 1; i <= c.messages; ++i) {
            MessageSpec spec = message(i, text_of_blocks(9));
            if (i % c.kept_every != 0) {
                spec = killed(spec);
            }
            messages.push_back(spec);
        }
        Bytes base = build_base(messages);
        Bytes index = index_bytes({2, 12, 22}, c.index_length);
        write_file(disk.dir.file("msgs"), base);
        write_file(disk.dir.file("msgs.ndx"), index);
        write_text_file(disk.dir.file("TAGS.KOR"), tags_text({"---"}));
        ASSERT_EQ(read_file(disk.dir.file("msgs")), base) << "the fixture itself did not fit";
        ASSERT_EQ(read_file(disk.dir.file("msgs.ndx")), index) << "the fixture itself did not fit";
        std::vector<std::string> arguments = {"msgs"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        RunResult run = run_ka_vex(disk.dir.path, arguments);

        EXPECT_EQ(run.exit_code, 1) << run.output;
        std::string line = "DOS error [disk full] on " + std::string(c.full_file) + "\r\n";
        size_t line_at = run.output.find(line);
        EXPECT_NE(line_at, std::string::npos) << run.output;
        size_t failed_at = run.output.find("Pack failed, base left as it was : MSGS");
        EXPECT_NE(failed_at, std::string::npos) << run.output;
        EXPECT_LT(line_at, failed_at) << "the file's line comes first";
        EXPECT_EQ(run.output.find("Killed Messages"), std::string::npos) << run.output;
        EXPECT_EQ(list_files(disk.dir.path),
                  (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.ndx"}));
        EXPECT_EQ(read_file(disk.dir.file("msgs")), base);
        EXPECT_EQ(read_file(disk.dir.file("msgs.ndx")), index);
    }
}

}  // namespace
