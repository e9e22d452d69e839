// A pack that fails, is interrupted, is killed or loses its power at any file operation loses
// nothing. One fault-free run
// counts the operations of the file and memory layer; then, for every k, a fresh folder is packed
// again with the k-th operation failing (an I/O error, a short transfer, a full disk, a refused
// open, an exception), raising a signal, or turning the screen into a full device. After each run
// either the pack succeeded and the folder is exactly the fault-free result, or the run failed and
// the folder is exactly as it was before: old base and index under their own names, no backup that
// was not there before. The crash sweeps end the run at the k-th operation as kill -9 would, or as
// a power loss would (the folder then keeps only what had been made durable), and run the same
// command again: it must end with the fault-free result.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base_writer.h"
#include "console/exit_codes.h"
#include "console/utilities.h"
#include "fileio/dos_file.h"
#include "sanitized.h"
#include "temp_dir.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The probe: shared with the forked runs, so that the parent sees what the child's hook counted.

enum class FaultKind {
    none,                   // count only
    error,                  // the k-th operation fails with the errno
    short_io,               // the k-th read or write moves only part of its bytes
    signal,                 // the k-th operation raises the signal first, then goes ahead
    screen_full,            // the screen becomes a full device just before the k-th operation
    error_then_no_renames,  // the k-th operation fails, and so does every rename after it
    open_refused,           // the open that begins at the k-th operation fails all its attempts
    exception,              // the k-th operation throws (value 1: std::bad_alloc)
    crash,                  // the process ends at the k-th operation, as kill -9 would end it
    power_loss,             // as crash, and the folder keeps only what had been made durable
    node_write,             // a node writes through a handle it opened on the base before the run
};

// What the node writes, over the first text bytes of the base's first message (block 3), which
// a pack without purge rules keeps.
constexpr char k_node_post[] = "NODEPOST";
constexpr off_t k_node_post_offset = 256;
int g_node_handle = -1;

constexpr int64_t k_open_attempts = 3;

constexpr size_t k_max_recorded = 8192;

// The sanitizer build runs the crash sweeps on every second crash point and kills each recovery
// at every third of its steps (and at its last); the plain build takes every one.
constexpr int64_t k_crash_stride = k_sanitized ? 2 : 1;
constexpr int64_t k_recovery_stride = k_sanitized ? 3 : 1;

struct Probe {
    FaultKind kind = FaultKind::none;
    int64_t fail_at = 0;   // 1-based operation number; 0: none
    int64_t crash_at = 0;  // a later operation at which the process ends as kill -9 ends it
    int value = 0;         // errno or signal number
    int64_t count = 0;     // operations seen by the hook in this run
    DosOperation operations[k_max_recorded];
    int handles[k_max_recorded];  // the handle the operation works on (-1: a name or none)
    char power_folder[512] = {};  // power_loss: where the durable state of the folder is written
    bool looks = false;           // looks at names and handles are operations too (else passed)
    bool no_exchange = false;     // every exchange of two names is refused as unsupported
};

// What the runs of a sweep see besides the fault: looks counted, no exchange. The fault-free
// run and every faulted one see the same, so that their operations are numbered alike.
struct ProbeMode {
    bool looks = false;
    bool no_exchange = false;
};
ProbeMode g_probe_mode;

Probe* g_probe = nullptr;
// Where a run's standard error goes when not empty (the child opens it after the fork); else
// the test's own.
std::string g_error_file;

constexpr int k_crash_exit = k_exit_signal_base + SIGKILL;  // a process killed by SIGKILL

// A model of what survives a power loss on a file system that keeps only what was synced: the
// bytes of each file as of its last fsync (the files that stood before the run as they were),
// the folder's names as of its last fsync, and, after that, each create, link, rename or delete
// of the folder as a change of its own. At the crash any subset of those changes may have
// reached the disk, each whole or not at all, and each file's unsynced bytes may be kept, lost
// or torn (only the first half of the file as it stands). Kept by the child that packs, from
// the operations it makes; at the crash it writes each distinct folder the disk could then
// hold into a subfolder of its own.
struct DurableName {
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator==(const DurableName&) const = default;
};
using FolderNames = std::map<std::string, DurableName>;
// What one operation did to the folder's names: each name's new file, or none when it went.
using FolderChange = std::map<std::string, std::optional<DurableName>>;

struct PowerModel {
    std::map<ino_t, Bytes> contents;  // as of each file's last fsync
    FolderNames names;                // as of the last fsync of the folder
    FolderNames current;              // as the last operation left them
    std::vector<FolderChange> unsynced;
    bool pending = false;  // an operation has begun whose effect is not yet counted
    DosOperation pending_operation = DosOperation::open;
    int pending_handle = -1;
};

PowerModel g_power;

// A rename, or the exchange of two names.
bool is_renaming(DosOperation operation) {
    return operation == DosOperation::rename || operation == DosOperation::exchange;
}

FolderNames folder_names() {
    FolderNames names;
    DIR* folder = ::opendir(".");
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        struct stat info = {};
        if (::lstat(entry->d_name, &info) == 0 && S_ISREG(info.st_mode)) {
            names[entry->d_name] = {info.st_ino, static_cast<mode_t>(info.st_mode & 07777)};
        }
    }
    ::closedir(folder);
    return names;
}

Bytes handle_bytes(int handle) {
    Bytes bytes;
    uint8_t chunk[65536];
    for (ssize_t got;
         (got = ::pread(handle, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

void power_model_start() {
    g_power = PowerModel{};
    g_power.names = folder_names();
    g_power.current = g_power.names;
    for (const auto& [name, durable] : g_power.names) {
        g_power.contents[durable.inode] = read_file(name);
    }
}

FolderChange change_between(const FolderNames& before, const FolderNames& after) {
    FolderChange change;
    for (const auto& [name, entry] : after) {
        auto found = before.find(name);
        if (found == before.end() || found->second.inode != entry.inode) {
            change[name] = entry;
        }
    }
    for (const auto& [name, entry] : before) {
        if (after.count(name) == 0) {
            change[name] = std::nullopt;
        }
    }
    return change;
}

// Counts the effect of the operation that began last, which has ended when the next begins.
void power_model_settle() {
    if (!g_power.pending) {
        return;
    }
    g_power.pending = false;
    FolderNames now = folder_names();
    FolderChange change = change_between(g_power.current, now);
    if (!change.empty()) {
        g_power.unsynced.push_back(change);
    }
    g_power.current = now;
    if (g_power.pending_operation != DosOperation::sync) {
        return;
    }
    if (g_power.pending_handle >= 0) {
        struct stat info = {};
        if (::fstat(g_power.pending_handle, &info) == 0) {
            g_power.contents[info.st_ino] = handle_bytes(g_power.pending_handle);
        }
    } else {
        g_power.names = now;
        g_power.unsynced.clear();
    }
}

// The subsets of the unsynced changes tried: all of them when there are at most six, else
// none, all, each alone, all but each, and every prefix.
std::vector<std::vector<bool>> change_subsets(size_t count) {
    std::vector<std::vector<bool>> subsets;
    if (count <= 6) {
        for (size_t mask = 0; mask < (size_t{1} << count); ++mask) {
            std::vector<bool> kept(count);
            for (size_t i = 0; i < count; ++i) {
                kept[i] = (mask >> i & 1) != 0;
            }
            subsets.push_back(kept);
        }
        return subsets;
    }
    subsets.push_back(std::vector<bool>(count, false));
    subsets.push_back(std::vector<bool>(count, true));
    for (size_t i = 0; i < count; ++i) {
        std::vector<bool> alone(count, false);
        alone[i] = true;
        subsets.push_back(alone);
        std::vector<bool> all_but(count, true);
        all_but[i] = false;
        subsets.push_back(all_but);
        std::vector<bool> prefix(count, false);
        std::fill(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(i), true);
        subsets.push_back(prefix);
    }
    return subsets;
}

enum class DataFate { kept, lost, torn };

// The bytes of the file under each fate of its unsynced data.
Bytes file_bytes(ino_t inode, DataFate fate, const std::map<ino_t, Bytes>& live) {
    auto synced = g_power.contents.find(inode);
    Bytes durable = synced == g_power.contents.end() ? Bytes{} : synced->second;
    auto now = live.find(inode);
    if (fate == DataFate::lost || now == live.end() || now->second == durable) {
        return durable;
    }
    if (fate == DataFate::kept) {
        return now->second;
    }
    return Bytes(now->second.begin(),
                 now->second.begin() + static_cast<std::ptrdiff_t>(now->second.size() / 2));
}

// Writes every distinct folder the disk could hold at the crash into folder/0, folder/1, ...
void power_model_write(const std::string& folder) {
    std::map<ino_t, Bytes> live;
    std::map<ino_t, mode_t> modes;  // a file's permissions are synced with its bytes
    for (const auto& [name, entry] : g_power.current) {
        live[entry.inode] = read_file(name);
        modes[entry.inode] = entry.mode;
    }
    std::vector<std::map<std::string, std::pair<Bytes, mode_t>>> written;
    for (const std::vector<bool>& kept : change_subsets(g_power.unsynced.size())) {
        FolderNames names = g_power.names;
        for (size_t i = 0; i < kept.size(); ++i) {
            for (const auto& [name, entry] : g_power.unsynced[i]) {
                if (!kept[i]) {
                    continue;
                }
                if (entry) {
                    names[name] = *entry;
                } else {
                    names.erase(name);
                }
            }
        }
        for (DataFate fate : {DataFate::kept, DataFate::lost, DataFate::torn}) {
            std::map<std::string, std::pair<Bytes, mode_t>> state;
            for (const auto& [name, entry] : names) {
                auto mode = modes.find(entry.inode);
                state[name] = {file_bytes(entry.inode, fate, live),
                               mode == modes.end() ? entry.mode : mode->second};
            }
            if (std::find(written.begin(), written.end(), state) == written.end()) {
                written.push_back(state);
            }
        }
    }
    for (size_t i = 0; i < written.size(); ++i) {
        std::string subfolder = folder + "/" + std::to_string(i);
        ::mkdir(subfolder.c_str(), 0700);
        for (const auto& [name, file] : written[i]) {
            std::string path = subfolder + "/" + name;
            write_file(path, file.first);
            ::chmod(path.c_str(), file.second);
        }
    }
}

DosFault probe_hook(DosOperation operation, int handle) {
    Probe& probe = *g_probe;
    if (operation == DosOperation::look && !probe.looks) {
        return {};
    }
    int64_t n = ++probe.count;
    if (n <= static_cast<int64_t>(k_max_recorded)) {
        probe.operations[n - 1] = operation;
        probe.handles[n - 1] = handle;
    }
    if (probe.kind == FaultKind::power_loss) {
        power_model_settle();
        g_power.pending = true;
        g_power.pending_operation = operation;
        g_power.pending_handle = handle;
    }
    if (probe.crash_at != 0 && n == probe.crash_at) {
        ::_exit(k_crash_exit);
    }
    if (probe.kind == FaultKind::error_then_no_renames && probe.fail_at != 0 && n > probe.fail_at &&
        is_renaming(operation)) {
        return {EACCES, false};
    }
    if (probe.kind == FaultKind::open_refused && operation == DosOperation::open &&
        n >= probe.fail_at && n < probe.fail_at + k_open_attempts) {
        return {probe.value, false};
    }
    if (n != probe.fail_at) {
        return probe.no_exchange && operation == DosOperation::exchange ? DosFault{EINVAL, false}
                                                                        : DosFault{};
    }
    switch (probe.kind) {
        case FaultKind::none:
            return {};
        case FaultKind::error:
        case FaultKind::error_then_no_renames:
            return {probe.value, false};
        case FaultKind::short_io:
            return {0, true};
        case FaultKind::open_refused:
            return {};
        case FaultKind::exception:
            if (probe.value == 1) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("unexpected");
        case FaultKind::signal:
            ::raise(probe.value);
            return {};
        case FaultKind::node_write:
            if (::pwrite(g_node_handle, k_node_post, sizeof k_node_post - 1, k_node_post_offset) !=
                static_cast<ssize_t>(sizeof k_node_post - 1)) {
                std::abort();
            }
            return {};
        case FaultKind::power_loss:
            power_model_write(probe.power_folder);
            ::_exit(k_crash_exit);
        case FaultKind::crash:
            ::_exit(k_crash_exit);
        case FaultKind::screen_full: {
            int full = ::open("/dev/full", O_WRONLY);
            if (full >= 0) {
                ::dup2(full, STDOUT_FILENO);
                ::close(full);
            }
            return {};
        }
    }
    return {};
}

CalendarDate fixed_today() {
    return {2026, 3, 15};
}

Probe& shared_probe() {
    static Probe* probe = [] {
        void* memory = ::mmap(nullptr, sizeof(Probe), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            std::abort();
        }
        return new (memory) Probe;
    }();
    return *probe;
}

// ---------------------------------------------------------------------------------------------
// The board: a base of mixed messages that spans several record windows, its index, the tags.

// What the rules see in one message of the board.
struct MessageTraits {
    bool killed = false;
    bool received = false;  // received, and not of a status that is always kept
    bool old = false;       // more than 30 days before the day of the pack
    int copies = 0;         // messages of the same number here are exact copies (for W)
};

struct BoardFiles {
    std::map<std::string, Bytes> files;             // name in the folder -> contents
    std::map<std::string, Bytes> files_with_stray;  // the same, a block of no message added
    std::vector<MessageTraits> traits;              // of each message, in base order
};

// How many messages the option words keep (D30 is the only age, K130 the only least count, M40
// the only limit the sweeps use): K130 keeps the last aged messages back, M40 drops the first
// survivors, W keeps the first of each kind of copy.
int64_t messages_kept(const BoardFiles& board, const std::vector<std::string>& arguments) {
    auto given = [&](const char* word) {
        return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
    };
    std::vector<bool> kept;
    std::vector<bool> aged;
    for (const MessageTraits& t : board.traits) {
        bool dropped = (given("S") && t.killed) || (given("P") && t.received);
        aged.push_back(!dropped && given("D30") && t.old);
        kept.push_back(!dropped && !aged.back());
    }
    auto survivors = static_cast<int64_t>(std::count(kept.begin(), kept.end(), true));
    int64_t kept_back = given("K130") ? std::max<int64_t>(130 - survivors, 0) : 0;
    for (size_t i = kept.size(); i-- > 0 && kept_back > 0;) {
        if (aged[i]) {
            kept[i] = true;
            --kept_back;
        }
    }
    int64_t over = static_cast<int64_t>(std::count(kept.begin(), kept.end(), true)) - 40;
    for (size_t i = 0; i < kept.size() && given("M40") && over > 0; ++i) {
        if (kept[i]) {
            kept[i] = false;
            --over;
        }
    }
    std::set<int> copies_kept;
    int64_t count = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] && (!given("W") || copies_kept.insert(board.traits[i].copies).second)) {
            ++count;
        }
    }
    return count;
}

constexpr mode_t k_board_mode = 0640;

std::string text_of(size_t length, bool with_tags) {
    std::string text;
    while (text.size() < length) {
        text += "Line " + std::to_string(text.size()) + " of a message on the board.\r";
    }
    text.resize(length);
    if (with_tags && length > 64) {
        // Two tag lines near the end: the text is cut at the second.
        text.replace(length - 60, 44, "\r--- Relay 2.1\r * Origin: The Board (1:2/3)\r");
    }
    return text;
}

BoardFiles sweep_board() {
    // Text lengths in bytes; 0 is a header alone, 31750 is a message of 250 blocks that can
    // never stand whole in a read window.
    static constexpr size_t k_lengths[] = {0, 90, 400, 1300, 9000, 200, 31750, 2600, 128};
    BoardFiles board;
    std::vector<MessageSpec> messages;
    Bytes base;
    int number = 0;
    for (int i = 1; i <= 200; ++i) {
        number += i == 20 ? 4 : 1;  // a gap of three numbers
        MessageSpec spec = message(number, text_of(k_lengths[i % 9], i % 3 == 0));
        if (i % 5 == 2) {
            spec = killed(spec);
        }
        if (i % 6 == 3) {
            spec.received = "RCVD!";
            spec.status = i % 12 == 3 ? '*' : ' ';  // '*' is kept by P
        }
        spec.date = i % 4 == 1 ? "01-15-95" : "03-01-26";
        messages.push_back(spec);
        // Same length, tags and date: the same text as written and the same header fields.
        board.traits.push_back({spec.active_flag != k_active, i % 6 == 3 && spec.status != '*',
                                i % 4 == 1, i % 9 * 2 + (i % 4 == 1 ? 1 : 0)});
    }
    base = base_header(number, 1, static_cast<double>(messages.size()));
    std::vector<int64_t> entries;
    int64_t block = 2;
    Bytes with_stray = base;
    for (size_t i = 0; i < messages.size(); ++i) {
        Bytes blocks = message_blocks(messages[i]);
        entries.push_back(messages[i].active_flag == k_active ? block : -block);
        block += static_cast<int64_t>(blocks.size() / k_block_size);
        base = base + blocks;
        with_stray = with_stray + blocks;
        if (i == 9) {
            with_stray = with_stray + stray_block();  // not a message: passed over
        }
    }
    board.files["msgs"] = base;
    board.files["msgs.ndx"] = index_bytes(entries, (entries.size() + 8) * 4 + 2);
    board.files["tags.kor"] = [] {
        std::string text = tags_text({"--- Relay", " * Origin:"});
        return Bytes(text.begin(), text.end());
    }();
    // The backups of an earlier pack, which a run replaces only after its commit.
    board.files["msgs.bak"] = build_base({message(1), message(2, text_of(300, false))});
    board.files["msgs.bdx"] = index_bytes({2, 3}, 16);
    board.files_with_stray = board.files;
    board.files_with_stray["msgs"] = with_stray;
    return board;
}

// ---------------------------------------------------------------------------------------------
// Folders and their snapshots.

// A file as its size, a 64-bit hash of its bytes and its permission bits: hundreds of runs
// compare folders, and holding no copies keeps the test light under the sanitizers.
struct Entry {
    uint64_t size = 0;
    uint64_t hash = 0;
    mode_t mode = 0;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

uint64_t fnv1a(uint64_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    }
    return hash;
}

constexpr uint64_t k_fnv_basis = 0xCBF29CE484222325ull;

// The note of the last pack and the commit record name the old files by inode and time, which
// differ from run to run: it is compared by the rest, what it says of the files' contents.
Entry note_entry(int fd, const struct stat& info) {
    Entry entry;
    entry.mode = info.st_mode & 07777;
    entry.hash = k_fnv_basis;
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(got));
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("old-base-file") || line.starts_with("old-index-file") ||
            line.starts_with("new-base-file") || line.starts_with("new-index-file")) {
            continue;
        }
        entry.hash = fnv1a(entry.hash, reinterpret_cast<const uint8_t*>(line.data()), line.size());
        entry.size += line.size() + 1;
    }
    return entry;
}

Snapshot snapshot_of(const std::string& directory) {
    Snapshot snapshot;
    static uint8_t chunk[65536];
    for (const std::string& name : list_files(directory)) {
        std::string path = directory + "/" + name;
        Entry entry;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info = {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            ADD_FAILURE() << "cannot read " << path;
        } else if (name.ends_with(".ka-vex-undo") || name.ends_with(".commit.ka-vex-tmp")) {
            entry = note_entry(fd, info);
        } else {
            entry.mode = info.st_mode & 07777;
            entry.hash = k_fnv_basis;
            for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
                entry.hash = fnv1a(entry.hash, chunk, static_cast<size_t>(got));
                entry.size += static_cast<uint64_t>(got);
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
        snapshot[name] = entry;
    }
    return snapshot;
}

void write_folder(const std::string& directory, const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files) {
        std::string path = directory + "/" + name;
        write_file(path, bytes);
        ::chmod(path.c_str(), k_board_mode);
    }
}

bool holds(const Snapshot& folder, const std::string& name, const Entry& entry) {
    auto found = folder.find(name);
    return found != folder.end() && found->second == entry;
}

std::string describe(const Snapshot& snapshot) {
    std::string text;
    for (const auto& [name, entry] : snapshot) {
        text += " " + name + "(" + std::to_string(entry.size) + ")";
    }
    return text;
}

// Equal folders, or the names that are missing, extra or different.
testing::AssertionResult same_folder(const Snapshot& actual, const Snapshot& expected) {
    std::string differences;
    for (const auto& [name, entry] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            differences += " missing " + name + ";";
        } else if (found->second.mode != entry.mode) {
            differences += " " + name + " has mode " + std::to_string(found->second.mode) + ";";
        } else if (!(found->second == entry)) {
            differences += " " + name + " differs (" + std::to_string(found->second.size) +
                           " bytes, expected " + std::to_string(entry.size) + ");";
        }
    }
    for (const auto& [name, entry] : actual) {
        if (expected.count(name) == 0) {
            differences += " extra " + name + ";";
        }
    }
    if (differences.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "folder" << describe(actual) << ":" << differences;
}

bool is_backup_name(const std::string& name) {
    std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
    return extension == ".bak" || extension == ".bdx";
}

const std::string k_commit_record = "msgs.commit.ka-vex-tmp";
const std::string k_tmp_suffix = ".ka-vex-tmp";

// True when the folder is the packed result, except that backups which a failed delete left
// behind may still stand, unchanged from the files they back up, and so may the commit record
// (the next run then finishes the commit: nothing is left to do but to delete it), and so may
// the note, whose deletion follows the backups' when N left none.
bool packed_with_leftover_backups(const Snapshot& actual, const Snapshot& packed,
                                  const Snapshot& before) {
    for (const auto& [name, entry] : packed) {
        auto found = actual.find(name);
        if (found == actual.end() || !(found->second == entry)) {
            return false;
        }
    }
    for (const auto& [name, entry] : actual) {
        if (packed.count(name) != 0 || name == k_commit_record || name == "msgs.ka-vex-undo") {
            continue;
        }
        if (!is_backup_name(name)) {
            return false;
        }
        // The old base is backed up as .bak, the old index (or a stale backup) as .bdx.
        std::string original = name.substr(name.size() - 4) == ".bak" ? "msgs" : "msgs.ndx";
        auto stale = before.find(name);
        bool was_original = before.count(original) != 0 && entry == before.at(original);
        bool was_stale = stale != before.end() && stale->second == entry;
        if (!was_original && !was_stale) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Runs.

struct SweepCase {
    const char* name;
    std::vector<std::string> arguments;
    bool stale_index_backup;    // a .bdx from an earlier run stands in the folder
    bool stray_block;           // the base holds a block of no message (N then keeps the backups)
    bool night_before = false;  // the folder as a pack with S left it: backups and their note
};

// The exit code of the case's fault-free pack of the sweep board: a block of no message is damage
// that may hide a message, which has its own code.
int packed_code(const SweepCase& c) {
    return c.stray_block ? k_exit_damage_kept : k_exit_success;
}

void PrintTo(const SweepCase& c, std::ostream* out) {
    *out << c.name;
}

const SweepCase k_cases[] = {
    {"purge rules", {"msgs", "S", "P", "D30"}, false, true},
    {"delete backups", {"msgs", "N"}, false, false},
    // The index and an old index backup are left alone.
    {"no index", {"msgs", "NOINDEX", "S", "P"}, true, true},
    // N deletes the old index backup as well.
    {"no index, delete backups", {"msgs", "NOINDEX", "N", "D30"}, true, false},
    {"message limit", {"msgs", "S", "M40"}, false, false},
    // K keeps aged messages back, W drops the copies among those kept (reading them again).
    {"keep and weed", {"msgs", "S", "D30", "K130", "W"}, false, false},
};

struct Outcome {
    RunResult run;
    Snapshot after;
    int64_t operations = 0;
    // After a run that packed but could not complete its commit (exit 97): the same command run
    // again, fault-free, in the folder it left.
    RunResult again;
    Snapshot after_again;
};

struct Sweep {
    BoardFiles board;
    Snapshot before;
    Snapshot packed;
    std::vector<DosOperation> operations;  // of the fault-free run
    std::vector<int> handles;              // of the fault-free run, for each operation
    int64_t first_create = 0;              // operation number of the new base's creation
    int64_t first_rename = 0;              // of the first second name given to an old file
    int64_t commit_rename = 0;             // the rename of the new base over the base
    int64_t commit_point = 0;              // the folder sync that makes the commit durable
};

RunResult run_in_folder(const std::string& folder, const SweepCase& c, FaultKind kind,
                        int64_t fail_at, int value, int64_t crash_at = 0);

std::map<std::string, Bytes> folder_files(const BoardFiles& board, const SweepCase& c) {
    std::map<std::string, Bytes> files = c.stray_block ? board.files_with_stray : board.files;
    if (c.stale_index_backup) {
        files["msgs.bdx"] = index_bytes({99, 98, 97}, 20);
    }
    if (c.night_before) {
        // Packed once, fault-free, with S alone: what tonight's pack replaces. The folder stays
        // for the whole test run, so that no copy of it is given the inode numbers its note names
        // (a file system hands a freed number out again), which would read as the same file
        // written to.
        static std::map<std::string, Bytes> packed;
        static ScopedTempDir dir;
        if (packed.empty()) {
            write_folder(dir.path, files);
            const SweepCase night = {"night before", {"msgs", "S"}, false, false};
            EXPECT_EQ(run_in_folder(dir.path, night, FaultKind::none, 0, 0).exit_code, 0);
            for (const std::string& name : list_files(dir.path)) {
                packed[name] = read_file(dir.file(name));
            }
        }
        files = packed;
    }
    return files;
}

// Runs the case in the folder with the probe set for the fault.
RunResult run_in_folder(const std::string& folder, const SweepCase& c, FaultKind kind,
                        int64_t fail_at, int value, int64_t crash_at) {
    Probe& probe = shared_probe();
    probe.kind = kind;
    probe.fail_at = fail_at;
    probe.crash_at = crash_at;
    probe.value = value;
    probe.count = 0;
    probe.looks = g_probe_mode.looks;
    probe.no_exchange = g_probe_mode.no_exchange;
    g_probe = &probe;
    return run_ka_vex_forked(folder, c.arguments, [] {
        if (!g_error_file.empty()) {
            int error =
                ::open(g_error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (error >= 0) {
                ::dup2(error, STDERR_FILENO);
                ::close(error);
            }
        }
        utilities_set_clock(fixed_today);
        if (g_probe->kind == FaultKind::power_loss) {
            power_model_start();
        }
        if (g_probe->kind == FaultKind::node_write) {
            g_node_handle = ::open("msgs", O_RDWR | O_CLOEXEC);
        }
        dos_set_fault_hook(probe_hook);
    });
}

Outcome run_with_probe(const std::map<std::string, Bytes>& files, const SweepCase& c,
                       FaultKind kind, int64_t fail_at, int value, Bytes* base_after = nullptr) {
    ScopedTempDir dir;
    write_folder(dir.path, files);
    Outcome outcome;
    outcome.run = run_in_folder(dir.path, c, kind, fail_at, value);
    outcome.after = snapshot_of(dir.path);
    outcome.operations = shared_probe().count;
    if (outcome.run.exit_code == k_exit_packed_unfinished && outcome.after.count(k_commit_record)) {
        outcome.again = run_in_folder(dir.path, c, FaultKind::none, 0, 0);
        outcome.after_again = snapshot_of(dir.path);
    }
    if (base_after != nullptr) {
        *base_after = read_file(dir.file("msgs"));
    }
    return outcome;
}

const char* operation_name(DosOperation operation) {
    switch (operation) {
        case DosOperation::open:
            return "open";
        case DosOperation::create:
            return "create";
        case DosOperation::read:
            return "read";
        case DosOperation::write:
            return "write";
        case DosOperation::seek:
            return "seek";
        case DosOperation::close:
            return "close";
        case DosOperation::rename:
            return "rename";
        case DosOperation::exchange:
            return "exchange";
        case DosOperation::look:
            return "look";
        case DosOperation::process:
            return "process";
        case DosOperation::delete_file:
            return "remove";
        case DosOperation::sync:
            return "sync";
        case DosOperation::link:
            return "link";
        case DosOperation::lock:
            return "lock";
        case DosOperation::permissions:
            return "permissions";
        case DosOperation::allocate:
            return "allocate";
    }
    return "?";
}

// The fault-free run: its result is the only acceptable successful outcome of a faulted run.
Sweep prepare_sweep(const SweepCase& c) {
    Sweep sweep;
    sweep.board = sweep_board();
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    {
        ScopedTempDir dir;
        write_folder(dir.path, files);
        sweep.before = snapshot_of(dir.path);
    }
    Bytes packed_base;
    Outcome clean = run_with_probe(files, c, FaultKind::none, 0, 0, &packed_base);
    EXPECT_EQ(clean.run.exit_code, packed_code(c)) << clean.run.output;
    EXPECT_EQ(mbf_field(packed_base, k_active_count_offset),
              messages_kept(sweep.board, c.arguments));
    sweep.packed = clean.after;
    const Probe& probe = shared_probe();
    size_t recorded = static_cast<size_t>(std::min<int64_t>(probe.count, k_max_recorded));
    sweep.operations.assign(probe.operations, probe.operations + recorded);
    sweep.handles.assign(probe.handles, probe.handles + recorded);
    EXPECT_LT(probe.count, static_cast<int64_t>(k_max_recorded));
    size_t last_create = 0;
    for (size_t i = 0; i < sweep.operations.size(); ++i) {
        bool names = sweep.operations[i] == DosOperation::link || is_renaming(sweep.operations[i]);
        if (names && sweep.first_rename == 0) {
            sweep.first_rename = static_cast<int64_t>(i + 1);
        }
        if (sweep.operations[i] == DosOperation::create) {
            last_create = i;  // the commit record, made just before the commit
            if (sweep.first_create == 0) {
                sweep.first_create = static_cast<int64_t>(i + 1);
            }
        }
    }
    for (size_t i = last_create; i < sweep.operations.size(); ++i) {
        if (sweep.commit_rename == 0 && is_renaming(sweep.operations[i])) {
            sweep.commit_rename = static_cast<int64_t>(i + 1);
        }
        if (sweep.commit_rename != 0 && sweep.commit_point == 0 &&
            sweep.operations[i] == DosOperation::sync) {
            sweep.commit_point = static_cast<int64_t>(i + 1);
        }
    }
    EXPECT_GT(sweep.first_rename, 0);
    EXPECT_GT(sweep.commit_rename, sweep.first_rename);
    EXPECT_GT(sweep.commit_point, sweep.commit_rename);
    // The fault-free result really is a pack: the base changed, and the files that must stay
    // (the tags, and with NOINDEX the index) did.
    EXPECT_NE(sweep.packed.at("msgs"), sweep.before.at("msgs"));
    EXPECT_EQ(sweep.packed.at("tags.kor"), sweep.before.at("tags.kor"));
    EXPECT_EQ(sweep.packed.at("msgs").mode, k_board_mode);
    return sweep;
}

bool is_transfer(DosOperation operation) {
    return operation == DosOperation::read || operation == DosOperation::write;
}

constexpr int k_failures_shown = 8;

// The number of failed checks so far in the running test.
int failure_parts() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}  // a systematic fault would otherwise repeat for every k

// Fails the k-th operation with the errno, or makes it short, for every k the filter accepts.
void sweep_faults(const SweepCase& c, FaultKind kind, int error, bool (*applies)(DosOperation)) {
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    int covered = 0;
    int succeeded = 0;
    int failures = 0;
    for (size_t i = 0; i < sweep.operations.size() && failures < k_failures_shown; ++i) {
        DosOperation operation = sweep.operations[i];
        if (!applies(operation)) {
            continue;
        }
        int64_t k = static_cast<int64_t>(i + 1);
        SCOPED_TRACE(testing::Message()
                     << c.name << ": operation " << k << " (" << operation_name(operation)
                     << ") of " << sweep.operations.size());
        Outcome outcome = run_with_probe(files, c, kind, k, error);
        ++covered;
        int parts_before = failure_parts();
        EXPECT_GE(outcome.operations, k) << "the fault point was never reached";
        if (outcome.run.exit_code == k_exit_packed_unfinished) {
            // Past the commit point: the packed base is in place, and the next run completes
            // the commit without packing again.
            ++succeeded;
            EXPECT_GT(k, sweep.commit_rename) << outcome.run.output;
            EXPECT_TRUE(holds(outcome.after, "msgs", sweep.packed.at("msgs")))
                << "folder:" << describe(outcome.after);
            // The record stays, so that the next run finishes the commit instead of packing the
            // packed base again.
            EXPECT_EQ(outcome.after.count(k_commit_record), 1u)
                << outcome.run.output << "folder:" << describe(outcome.after);
            EXPECT_EQ(outcome.again.exit_code, k_exit_success) << outcome.again.output;
            EXPECT_NE(outcome.again.output.find("Finished the cut-off commit"), std::string::npos)
                << outcome.again.output;
            EXPECT_TRUE(same_folder(outcome.after_again, sweep.packed))
                << "left:" << describe(outcome.after) << " then:" << describe(outcome.after_again);
        } else if (outcome.run.exit_code == packed_code(c)) {
            ++succeeded;
            bool may_leave_backup =
                operation == DosOperation::delete_file && k > sweep.commit_point;
            if (may_leave_backup) {
                EXPECT_TRUE(packed_with_leftover_backups(outcome.after, sweep.packed, sweep.before))
                    << "folder:" << describe(outcome.after);
            } else {
                EXPECT_TRUE(same_folder(outcome.after, sweep.packed));
            }
        } else if (outcome.run.exit_code == k_exit_stop && k > sweep.commit_point) {
            // After the commit only N's look at a backup can fail so: the packed base stands and
            // the backups stay, said in a line.
            ++succeeded;
            EXPECT_TRUE(packed_with_leftover_backups(outcome.after, sweep.packed, sweep.before))
                << "folder:" << describe(outcome.after);
            EXPECT_NE(outcome.run.output.find("Backups kept"), std::string::npos)
                << outcome.run.output;
            if (operation == DosOperation::delete_file && kind == FaultKind::error) {
                EXPECT_NE(outcome.run.output.find("their deletion failed ("), std::string::npos)
                    << outcome.run.output;
            }
        } else {
            EXPECT_LT(outcome.run.exit_code, k_exit_signal_base) << outcome.run.output;
            EXPECT_TRUE(same_folder(outcome.after, sweep.before)) << outcome.run.output;
            EXPECT_EQ(outcome.run.output.find("Killed Messages"), std::string::npos);
            // A failed transfer or seek on the base files or the new index, once the new base
            // was made, is a failed pack that says so.
            bool pack_step = k > sweep.first_create &&
                             (is_transfer(operation) || operation == DosOperation::seek);
            if (pack_step) {
                EXPECT_EQ(outcome.run.exit_code, k_exit_stop) << outcome.run.output;
                EXPECT_NE(outcome.run.output.find("Pack failed, base left as it was : MSGS"),
                          std::string::npos)
                    << outcome.run.output;
                if (kind == FaultKind::error) {
                    EXPECT_NE(outcome.run.output.find("DOS error ["), std::string::npos)
                        << outcome.run.output;
                }
            }
        }
        if (failure_parts() != parts_before) {
            ++failures;
        }
    }
    std::cout << "[ sweep    ] " << c.name << ": " << covered << " fault points of "
              << sweep.operations.size() << " operations, " << succeeded << " runs succeeded, "
              << covered - succeeded << " failed and put the base back\n";
    EXPECT_GT(covered, 0);
}

class FaultSweep : public testing::TestWithParam<SweepCase> {
  protected:
    void SetUp() override {
        // Hundreds of packs, each with its fsyncs: on a memory file system when there is one.
        if (::access("/dev/shm", W_OK) == 0) {
            ::setenv("TMPDIR", "/dev/shm", 1);
        }
    }
};

TEST_P(FaultSweep, IoErrorAtEveryOperation) {
    sweep_faults(GetParam(), FaultKind::error, EIO, [](DosOperation) { return true; });
}

// With the night before's backups and their note in place, which tonight's pack compares before it
// replaces them: every operation and every look fails in turn, each run followed by the same
// command when it ended 97.
TEST(FaultSweepNightBefore, IoErrorAtEveryOperationAndLook) {
    const SweepCase c = {"night before", {"msgs", "S", "P", "D30"}, false, false, true};
    sweep_faults(c, FaultKind::error, EIO, [](DosOperation) { return true; });
    g_probe_mode = {.looks = true, .no_exchange = false};
    sweep_faults(c, FaultKind::error, EIO,
                 [](DosOperation operation) { return operation == DosOperation::look; });
    g_probe_mode = {};
}

// A look at a name or a handle that gets no answer is no answer: never taken for "nothing there"
// or "another file", with the exchange or (on a file system without one) with plain renames.
TEST_P(FaultSweep, IoErrorAtEveryLook) {
    for (bool no_exchange : {false, true}) {
        SCOPED_TRACE(no_exchange ? "renames" : "exchanges");
        g_probe_mode = {.looks = true, .no_exchange = no_exchange};
        sweep_faults(GetParam(), FaultKind::error, EIO,
                     [](DosOperation operation) { return operation == DosOperation::look; });
        g_probe_mode = {};
    }
}

TEST_P(FaultSweep, FullDiskAtEveryWriteCreateRenameAndCommit) {
    // Where a full disk can show: writing, making a file or an entry, syncing.
    sweep_faults(GetParam(), FaultKind::error, ENOSPC, [](DosOperation operation) {
        return operation == DosOperation::write || operation == DosOperation::create ||
               is_renaming(operation) || operation == DosOperation::sync;
    });
}

TEST_P(FaultSweep, ShortTransferAtEveryReadAndWrite) {
    sweep_faults(GetParam(), FaultKind::short_io, 0, is_transfer);
}

// An exception out of any operation ends the run until the commit point, the folder as it was: a
// failed allocation outside the memory layer as the memory layer ends it (exit 99, its line),
// any other with the run-time error report; after it, as a packed run whose commit the next run
// completes.
TEST_P(FaultSweep, ExceptionAtEveryOperation) {
    const SweepCase& c = GetParam();
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    int covered = 0;
    for (size_t i = 0; i < sweep.operations.size(); ++i) {
        int64_t k = static_cast<int64_t>(i + 1);
        bool out_of_memory = i % 2 == 0;
        SCOPED_TRACE(testing::Message()
                     << c.name << ": " << (out_of_memory ? "bad_alloc" : "exception")
                     << " at operation " << k << " (" << operation_name(sweep.operations[i])
                     << ")");
        Outcome outcome = run_with_probe(files, c, FaultKind::exception, k, out_of_memory ? 1 : 0);
        ++covered;
        if (k <= sweep.commit_rename) {  // a throwing rename has not committed
            EXPECT_EQ(outcome.run.exit_code,
                      out_of_memory ? k_exit_no_memory : k_error_unhandled_exception)
                << outcome.run.output;
            if (out_of_memory) {
                EXPECT_NE(outcome.run.output.find("Not enough memory, "), std::string::npos)
                    << outcome.run.output;
            }
            EXPECT_TRUE(same_folder(outcome.after, sweep.before)) << outcome.run.output;
        } else if (outcome.after.count(k_commit_record) != 0) {
            // Past the commit point the run ends as packed but unfinished, and the next run
            // completes the commit.
            EXPECT_EQ(outcome.run.exit_code, k_exit_packed_unfinished) << outcome.run.output;
            EXPECT_EQ(outcome.again.exit_code, k_exit_success) << outcome.again.output;
            EXPECT_TRUE(same_folder(outcome.after_again, sweep.packed))
                << "folder:" << describe(outcome.after_again);
        } else {
            EXPECT_EQ(outcome.run.exit_code, k_exit_packed_unfinished) << outcome.run.output;
            EXPECT_TRUE(packed_with_leftover_backups(outcome.after, sweep.packed, sweep.before))
                << "folder:" << describe(outcome.after);
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    std::cout << "[ sweep    ] " << c.name << ": exceptions at " << covered << " operations\n";
}

// A signal at any operation. Until the new base has taken the base's name the run ends with
// 128 + the signal and the folder is as it was; from then on the run finishes: exit code 0, the
// report, the packed result.
TEST_P(FaultSweep, SignalAtEveryOperation) {
    const SweepCase& c = GetParam();
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int covered = 0;
    for (size_t i = 0; i < sweep.operations.size(); ++i) {
        int64_t k = static_cast<int64_t>(i + 1);
        int signal_number = signals[i % 3];
        SCOPED_TRACE(testing::Message()
                     << c.name << ": signal " << signal_number << " at operation " << k << " ("
                     << operation_name(sweep.operations[i]) << ")");
        Outcome outcome = run_with_probe(files, c, FaultKind::signal, k, signal_number);
        ++covered;
        if (k < sweep.commit_rename) {
            EXPECT_EQ(outcome.run.exit_code, k_exit_signal_base + signal_number)
                << outcome.run.output;
            EXPECT_TRUE(same_folder(outcome.after, sweep.before)) << outcome.run.output;
            // Once the screen has named the base being packed, it says the pack stopped; from
            // the new base's creation on it has always named it.
            bool announced = outcome.run.output.find("Ka-Vexing : MSGS") != std::string::npos;
            EXPECT_EQ(outcome.run.output.find("Pack interrupted, base left as it was : MSGS\r\n") !=
                          std::string::npos,
                      announced)
                << outcome.run.output;
            EXPECT_TRUE(announced || k < sweep.first_create) << outcome.run.output;
        } else {
            // From the commit point on, a signal waits for the end: the run finishes as packed.
            EXPECT_EQ(outcome.run.exit_code, packed_code(c)) << outcome.run.output;
            EXPECT_NE(outcome.run.output.find("Total Space      Reclaimed  : "), std::string::npos)
                << outcome.run.output;
            EXPECT_TRUE(same_folder(outcome.after, sweep.packed)) << outcome.run.output;
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    std::cout << "[ sweep    ] " << c.name << ": signals at " << covered << " operations\n";
}

// The screen fails from the k-th operation on: the first console write after it ends the run.
// Before the commit point that is the run-time error report, and the folder as it was; after
// it, the packed result with exit code 98 (packed, the report not shown), never 101; never a
// mix.
TEST_P(FaultSweep, ScreenFailsFromEveryOperation) {
    const SweepCase& c = GetParam();
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    const std::string rolled_back =
        "ka-vex: the pack was rolled back, the base is as it was; its output could not be "
        "written : MSGS\n";
    // A board with a block of no message is packed with damage found: the line says so.
    const std::string unreported =
        c.stray_block ? "ka-vex: packed, the new base and index are in place and the damaged old "
                        "files kept as the backups; the report could not be shown : MSGS\n"
                      : "ka-vex: packed, the new base and index are in place; the report could "
                        "not be shown : MSGS\n";
    ScopedTempDir errors;
    g_error_file = errors.file("stderr");
    int restored = 0;
    int committed = 0;
    for (size_t i = 0; i < sweep.operations.size(); ++i) {
        int64_t k = static_cast<int64_t>(i + 1);
        SCOPED_TRACE(testing::Message() << c.name << ": screen full from operation " << k);
        Outcome outcome = run_with_probe(files, c, FaultKind::screen_full, k, 0);
        Bytes error_bytes = read_file(g_error_file);
        std::string error_text(error_bytes.begin(), error_bytes.end());
        EXPECT_LT(outcome.run.exit_code, k_exit_signal_base);
        if (outcome.run.exit_code == packed_code(c)) {
            // Nothing was written after the k-th operation: the run ended as packed.
            EXPECT_GT(k, sweep.commit_point);
            EXPECT_TRUE(same_folder(outcome.after, sweep.packed));
            EXPECT_EQ(error_text, "");
        } else if (outcome.after == sweep.before) {
            EXPECT_NE(outcome.run.exit_code, k_exit_packed_unreported);
            // Standard error says in one line that the pack was rolled back.
            EXPECT_EQ(error_text, rolled_back) << outcome.run.output;
            ++restored;
        } else {
            EXPECT_EQ(outcome.run.exit_code, k_exit_packed_unreported);
            EXPECT_TRUE(packed_with_leftover_backups(outcome.after, sweep.packed, sweep.before))
                << "folder:" << describe(outcome.after);
            EXPECT_EQ(error_text, unreported) << outcome.run.output;
            ++committed;
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    g_error_file.clear();
    std::cout << "[ sweep    ] " << c.name << ": screen failures at " << restored + committed
              << " operations, " << restored << " put the base back, " << committed
              << " after the commit\n";
    EXPECT_GT(restored, 0);
    EXPECT_GT(committed, 0);
}

// The new files are on stable storage before the commit and before any backup goes: every
// handle written to is synced after its last write, then the folder is synced, then the
// renames of the commit come, then the folder is synced again, and only then are backups
// deleted.
TEST_P(FaultSweep, NewFilesAreDurableBeforeBackupsAreDeleted) {
    const SweepCase& c = GetParam();
    Sweep sweep = prepare_sweep(c);
    std::map<int, size_t> last_write;  // handle -> operation index
    std::map<int, size_t> last_sync;   // handle -> operation index
    size_t folder_sync = 0;
    size_t first_remove = sweep.operations.size();
    for (size_t i = 0; i < sweep.operations.size(); ++i) {
        int handle = sweep.handles[i];
        switch (sweep.operations[i]) {
            case DosOperation::write:
                last_write[handle] = i;
                break;
            case DosOperation::sync:
                if (handle >= 0) {
                    last_sync[handle] = i;
                } else if (i + 1 < static_cast<size_t>(sweep.commit_rename)) {
                    folder_sync = i;
                }
                break;
            case DosOperation::delete_file:
                if (i + 1 > static_cast<size_t>(sweep.commit_rename)) {
                    first_remove = std::min(first_remove, i);
                }
                break;
            default:
                break;
        }
    }
    // The new base, the commit record, and the new index unless NOINDEX.
    bool with_index =
        std::find(c.arguments.begin(), c.arguments.end(), "NOINDEX") == c.arguments.end();
    // (The record's handle may be the number the index had: a closed handle's number is reused.)
    EXPECT_GE(last_write.size(), with_index ? 2u : 1u);
    auto commit_rename = static_cast<size_t>(sweep.commit_rename - 1);
    for (const auto& [handle, written] : last_write) {
        ASSERT_EQ(last_sync.count(handle), 1u) << "handle " << handle << " never synced";
        EXPECT_GT(last_sync[handle], written) << "handle " << handle;
        EXPECT_GT(folder_sync, last_sync[handle]) << "handle " << handle;
        EXPECT_LT(last_sync[handle], commit_rename) << "handle " << handle;
    }
    EXPECT_LT(folder_sync, commit_rename);  // the folder synced before the commit's renames
    EXPECT_EQ(sweep.operations[static_cast<size_t>(sweep.commit_point - 1)], DosOperation::sync);
    EXPECT_GT(first_remove, static_cast<size_t>(sweep.commit_point - 1));
}

// What the command gives when it is run on the packed folder again: the result a run after a
// crash must give once the crashed run had put its new base in place.
Snapshot packed_twice(const std::map<std::string, Bytes>& files, const SweepCase& c) {
    ScopedTempDir dir;
    write_folder(dir.path, files);
    for (int run = 0; run < 2; ++run) {
        RunResult result = run_in_folder(dir.path, c, FaultKind::none, 0, 0);
        // The packed base holds no damage: the second pack ends as a sound one.
        EXPECT_EQ(result.exit_code, run == 0 ? packed_code(c) : k_exit_success) << result.output;
    }
    return snapshot_of(dir.path);
}

// Makes the folder hold exactly the files of the other folder.
void replace_folder(const std::string& folder, const std::string& source) {
    for (const std::string& name : list_files(folder)) {
        ::unlink((folder + "/" + name).c_str());
    }
    for (const std::string& name : list_files(source)) {
        std::string path = folder + "/" + name;
        write_file(path, read_file(source + "/" + name));
        struct stat info = {};
        ::stat((source + "/" + name).c_str(), &info);
        ::chmod(path.c_str(), info.st_mode & 07777);
    }
}

bool stands_somewhere(const Snapshot& folder, const Entry& entry) {
    return std::any_of(folder.begin(), folder.end(),
                       [&](const auto& named) { return named.second == entry; });
}

// What a crash left is one of the states a pack may leave: (a) before the commit, the base, the
// index and the previous backups as they were; (b) after it, the new base in place, the new
// index in place or beside the old one, and the old files under some name (unless N has begun
// to delete them).
bool crash_state_is_sound(const Snapshot& left, const Sweep& sweep, bool with_index) {
    const Entry& old_base = sweep.before.at("msgs");
    const Entry& old_index = sweep.before.at("msgs.ndx");
    if (!with_index && !holds(left, "msgs.ndx", old_index)) {
        return false;  // NOINDEX leaves the index alone
    }
    if (holds(left, "msgs", old_base)) {
        for (const char* name : {"msgs.ndx", "msgs.bak", "msgs.bdx"}) {
            if (sweep.before.count(name) != 0 && !holds(left, name, sweep.before.at(name))) {
                return false;
            }
        }
        return true;
    }
    if (!holds(left, "msgs", sweep.packed.at("msgs"))) {
        return false;
    }
    if (with_index) {
        const Entry& new_index = sweep.packed.at("msgs.ndx");
        bool index_in_place = holds(left, "msgs.ndx", new_index);
        bool index_beside =
            holds(left, "msgs.ndx", old_index) && holds(left, "msgs.ndx" + k_tmp_suffix, new_index);
        if (!index_in_place && !index_beside) {
            return false;
        }
    }
    bool deleting = sweep.packed.count("msgs.bak") == 0;  // N
    return deleting ||
           (stands_somewhere(left, old_base) && (!with_index || stands_somewhere(left, old_index)));
}

// The operations a run makes in the folder before its pack begins (its first link), or all of
// them: the steps of its recovery of what an earlier run left.
int64_t recovery_operations(const std::string& folder, const SweepCase& c) {
    ScopedTempDir copy;
    replace_folder(copy.path, folder);
    run_in_folder(copy.path, c, FaultKind::none, 0, 0);
    const Probe& probe = shared_probe();
    int64_t recorded = std::min<int64_t>(probe.count, static_cast<int64_t>(k_max_recorded));
    for (int64_t i = 0; i < recorded; ++i) {
        if (probe.operations[i] == DosOperation::link) {
            return i;
        }
    }
    return recorded;
}

bool has_leftovers(const Snapshot& left) {
    for (const auto& [name, entry] : left) {
        if (name.size() > k_tmp_suffix.size() &&
            name.compare(name.size() - k_tmp_suffix.size(), k_tmp_suffix.size(), k_tmp_suffix) ==
                0) {
            return true;
        }
    }
    return false;
}

void check_crash_state(const std::string& folder, const Sweep& sweep, const SweepCase& c,
                       const Snapshot& twice, bool crash_the_recovery);

// The folders whose recovery was killed already in this sweep, and the folders those left: the
// same folder gives the same runs, so each is checked once.
std::vector<Snapshot> g_recoveries_killed;
std::vector<Snapshot> g_left_by_recoveries;
int g_recovery_kills = 0;  // recoveries killed in this sweep

bool first_sight(std::vector<Snapshot>& seen, const Snapshot& folder) {
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) {
        return false;
    }
    seen.push_back(folder);
    return true;
}

// The next run's recovery of a folder a crash left is itself killed at each of its steps; each
// folder that leaves is checked as one a crash left (without killing its recovery again).
void check_recovery_crashes(const std::string& folder, const Sweep& sweep, const SweepCase& c,
                            const Snapshot& twice) {
    if (!first_sight(g_recoveries_killed, snapshot_of(folder))) {
        return;
    }
    int64_t steps = recovery_operations(folder, c);
    for (int64_t j = 1; j <= steps; ++j) {
        if ((j - 1) % k_recovery_stride != 0 && j != steps) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "its recovery killed at operation " << j);
        ScopedTempDir copy;
        replace_folder(copy.path, folder);
        RunResult crashed = run_in_folder(copy.path, c, FaultKind::crash, j, 0);
        ASSERT_EQ(crashed.exit_code, k_crash_exit) << crashed.output;
        ++g_recovery_kills;
        if (first_sight(g_left_by_recoveries, snapshot_of(copy.path))) {
            check_crash_state(copy.path, sweep, c, twice, false);
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// Checks one folder left by a crash: (a) it is sound; (b) the same command run again ends with
// exactly one pack's result: the fault-free one, unless the crashed run had finished all but
// its last folder sync (no record, the new files in place), when the command packs that again;
// (c) with crash_the_recovery, so does a recovery of it killed at any of its steps.
void check_crash_state(const std::string& folder, const Sweep& sweep, const SweepCase& c,
                       const Snapshot& twice, bool crash_the_recovery) {
    bool with_index =
        std::find(c.arguments.begin(), c.arguments.end(), "NOINDEX") == c.arguments.end();
    Snapshot left = snapshot_of(folder);
    EXPECT_TRUE(crash_state_is_sound(left, sweep, with_index)) << "folder:" << describe(left);
    bool finished = left.count(k_commit_record) == 0 &&
                    holds(left, "msgs", sweep.packed.at("msgs")) &&
                    holds(left, "msgs.ndx", sweep.packed.at("msgs.ndx"));
    if (crash_the_recovery && has_leftovers(left)) {
        check_recovery_crashes(folder, sweep, c, twice);
    }
    RunResult again = run_in_folder(folder, c, FaultKind::none, 0, 0);
    // A run that packs the old base again ends as the fault-free pack; one that finishes a commit
    // or packs the packed base, as a sound pack.
    bool packed_the_old_base =
        !finished && again.output.find("Total Space      Reclaimed  : ") != std::string::npos;
    EXPECT_EQ(again.exit_code, packed_the_old_base ? packed_code(c) : k_exit_success)
        << again.output;
    EXPECT_TRUE(same_folder(snapshot_of(folder), finished ? twice : sweep.packed))
        << "left by the crash:" << describe(left);
}

// The run ends at the k-th operation, for every k, with no handler and no restore: as kill -9
// would end it, or as a power loss would, when the folder keeps only what the model says may
// have reached the disk (every distinct such folder is tried). Each folder left is checked.
void sweep_crashes(const SweepCase& c, FaultKind kind) {
    g_recoveries_killed.clear();
    g_left_by_recoveries.clear();
    g_recovery_kills = 0;
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    Snapshot twice = packed_twice(files, c);
    std::vector<Snapshot> seen;
    int crash_points = 0;
    for (size_t i = 0; i < sweep.operations.size(); i += static_cast<size_t>(k_crash_stride)) {
        int64_t k = static_cast<int64_t>(i + 1);
        SCOPED_TRACE(testing::Message()
                     << c.name << ": run ended at operation " << k << " ("
                     << operation_name(sweep.operations[i]) << ") of " << sweep.operations.size());
        ScopedTempDir dir;
        ScopedTempDir durable;
        write_folder(dir.path, files);
        std::snprintf(shared_probe().power_folder, sizeof shared_probe().power_folder, "%s",
                      durable.path.c_str());
        RunResult crashed = run_in_folder(dir.path, c, kind, k, 0);
        ASSERT_EQ(crashed.exit_code, k_crash_exit) << crashed.output;
        ++crash_points;
        std::vector<std::string> states = {dir.path};
        if (kind == FaultKind::power_loss) {
            states.clear();
            for (int n = 0; ::access((durable.path + "/" + std::to_string(n)).c_str(), F_OK) == 0;
                 ++n) {
                states.push_back(durable.path + "/" + std::to_string(n));
            }
            EXPECT_FALSE(states.empty());
        }
        for (const std::string& state : states) {
            Snapshot left = snapshot_of(state);
            if (std::find(seen.begin(), seen.end(), left) != seen.end()) {
                continue;  // the same folder, and so the same next run, as before
            }
            seen.push_back(left);
            SCOPED_TRACE(testing::Message() << "state " << seen.size());
            if (state != dir.path) {
                replace_folder(dir.path, state);
            }
            check_crash_state(dir.path, sweep, c, twice, true);
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    std::cout << "[ sweep    ] " << c.name << ": "
              << (kind == FaultKind::crash ? "killed" : "power lost") << " at " << crash_points
              << " operations, " << seen.size() << " distinct folders left, each sound and "
              << "packed once by the next run, also when its recovery was killed (at "
              << g_recovery_kills << " steps)\n";
    EXPECT_GT(g_recovery_kills, 0);
}

TEST_P(FaultSweep, KilledAtEveryOperationThenRunAgain) {
    sweep_crashes(GetParam(), FaultKind::crash);
}

TEST_P(FaultSweep, PowerLostAtEveryOperationThenRunAgain) {
    sweep_crashes(GetParam(), FaultKind::power_loss);
}

// A failure in the commit, from the record's creation to the sync that makes the commit durable
// (an I/O error, or a signal), and then a crash at each later operation of that run: of the
// put-back that follows the failure, or, for a signal past the commit point, of the rest of the
// run. Each folder left is sound, and the same command run again packs exactly once.
TEST_P(FaultSweep, FailureInTheCommitThenCrashInWhatFollows) {
    const SweepCase& c = GetParam();
    g_recoveries_killed.clear();
    g_left_by_recoveries.clear();
    g_recovery_kills = 0;
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    Snapshot twice = packed_twice(files, c);
    auto record_create =
        std::find(sweep.operations.rbegin(), sweep.operations.rend(), DosOperation::create);
    ASSERT_NE(record_create, sweep.operations.rend());
    int64_t first = sweep.operations.rend() - record_create;
    struct Failure {
        FaultKind kind;
        int value;
    };
    int double_faults = 0;
    for (Failure failure : {Failure{FaultKind::error, EIO}, Failure{FaultKind::signal, SIGTERM}}) {
        for (int64_t k = first; k <= sweep.commit_point; ++k) {
            int64_t last = run_with_probe(files, c, failure.kind, k, failure.value).operations;
            for (int64_t j = k + 1; j <= last; j += k_crash_stride) {
                SCOPED_TRACE(
                    testing::Message()
                    << c.name << ": " << (failure.kind == FaultKind::error ? "EIO" : "SIGTERM")
                    << " at operation " << k << ", then killed at " << j << " of " << last);
                ScopedTempDir dir;
                write_folder(dir.path, files);
                RunResult crashed = run_in_folder(dir.path, c, failure.kind, k, failure.value, j);
                ASSERT_EQ(crashed.exit_code, k_crash_exit) << crashed.output;
                ++double_faults;
                check_crash_state(dir.path, sweep, c, twice, true);
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
    std::cout << "[ sweep    ] " << c.name << ": " << double_faults
              << " crashes after a failure in the commit, each sound and packed once by the next "
                 "run, also when its recovery was killed (at "
              << g_recovery_kills << " steps)\n";
    EXPECT_GT(double_faults, 0);
}

// Every attempt of one open refused: the tags file, the old base (for the lock, its mark, then
// for reading), or a file the commit reads or locks cannot be opened. Before the commit point the
// run ends with its line and exit code 1, the folder as it was; after it, where the backups are
// told by their contents, the packed folder stands, finished by the run or by the next one.
TEST_P(FaultSweep, EveryOpenRefused) {
    const SweepCase& c = GetParam();
    Sweep sweep = prepare_sweep(c);
    std::map<std::string, Bytes> files = folder_files(sweep.board, c);
    int covered = 0;
    int after_commit = 0;
    for (size_t i = 0; i < sweep.operations.size(); ++i) {
        if (sweep.operations[i] != DosOperation::open) {
            continue;
        }
        int64_t k = static_cast<int64_t>(i + 1);
        SCOPED_TRACE(testing::Message() << c.name << ": open at operation " << k << " refused");
        Outcome outcome = run_with_probe(files, c, FaultKind::open_refused, k, EACCES);
        if (k > sweep.commit_point) {
            ++after_commit;
            if (outcome.run.exit_code == k_exit_packed_unfinished) {
                EXPECT_EQ(outcome.again.exit_code, k_exit_success) << outcome.again.output;
                EXPECT_TRUE(same_folder(outcome.after_again, sweep.packed))
                    << "left:" << describe(outcome.after)
                    << " then:" << describe(outcome.after_again);
            } else if (outcome.run.exit_code == k_exit_stop) {
                // N could not read a backup to check it: the backup stays, and the line says
                // why, not that another program changed it.
                EXPECT_NE(outcome.run.output.find("Backups kept, they could not be read to be "
                                                  "checked against the pack's record : MSGS.B"),
                          std::string::npos)
                    << outcome.run.output;
                EXPECT_TRUE(packed_with_leftover_backups(outcome.after, sweep.packed, sweep.before))
                    << "folder:" << describe(outcome.after);
            } else {
                EXPECT_EQ(outcome.run.exit_code, packed_code(c)) << outcome.run.output;
                EXPECT_TRUE(same_folder(outcome.after, sweep.packed))
                    << "folder:" << describe(outcome.after);
            }
            continue;
        }
        // The opens come in this order: tags file, old base to lock, old base to see that it
        // holds a message, old base for its mark, the old index to note (when the index is
        // rewritten), old base to read; then, at the commit, the files it tells apart.
        bool with_index =
            std::find(c.arguments.begin(), c.arguments.end(), "NOINDEX") == c.arguments.end();
        std::vector<const char*> lines = {"Unable to read : TAGS.KOR (access denied)\r\n",
                                          "Unable to open : MSGS (access denied)\r\n",
                                          "Unable to open : MSGS (access denied)\r\n",
                                          "Unable to open : MSGS (access denied)\r\n"};
        if (with_index) {
            lines.push_back("Unable to open : MSGS.NDX (access denied)\r\n");
        }
        lines.push_back("Unable to open : MSGS (access denied)\r\n");
        // At the commit the line gives the reason of the step that failed.
        lines.push_back("\r\nPack failed, base left as it was : MSGS (access denied");
        EXPECT_NE(outcome.run.output.find(
                      lines[std::min(static_cast<size_t>(covered), lines.size() - 1)]),
                  std::string::npos)
            << outcome.run.output;
        ++covered;
        EXPECT_EQ(outcome.run.exit_code, k_exit_stop) << outcome.run.output;
        EXPECT_TRUE(same_folder(outcome.after, sweep.before)) << outcome.run.output;
    }
    std::cout << "[ sweep    ] " << c.name << ": " << covered
              << " opens refused before the commit point, " << after_commit << " after it\n";
    EXPECT_GT(covered, 5);
}

bool holds_bytes(const std::string& path, std::string_view text) {
    Bytes bytes = read_file(path);
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

bool mentions(std::string output, std::string name) {
    for (std::string* text : {&output, &name}) {
        std::transform(text->begin(), text->end(), text->begin(),
                       [](unsigned char c) { return std::tolower(c); });
    }
    return output.find(name) != std::string::npos;
}

// A node that opened the base before the run writes through that handle while the pack stands at
// any of its renames, links, deletions and syncs: after the next night's pack the write is in
// some file, and a run that ended 0 left it under the base's name or named the file that holds
// it.
TEST(NodeWrite, AWriteThroughAHandleHeldOpenIsNeverLost) {
    const SweepCase cases[] = {{"no rules", {"msgs"}, false, false},
                               {"delete backups", {"msgs", "N"}, false, false}};
    for (const SweepCase& c : cases) {
        Sweep sweep = prepare_sweep(c);
        std::map<std::string, Bytes> files = folder_files(sweep.board, c);
        int held = 0;
        for (size_t i = 0; i < sweep.operations.size(); ++i) {
            DosOperation operation = sweep.operations[i];
            if (!is_renaming(operation) && operation != DosOperation::link &&
                operation != DosOperation::delete_file && operation != DosOperation::sync) {
                continue;
            }
            int64_t k = static_cast<int64_t>(i + 1);
            SCOPED_TRACE(testing::Message() << c.name << ": node writes at operation " << k << " ("
                                            << operation_name(operation) << ")");
            ++held;
            ScopedTempDir dir;
            write_folder(dir.path, files);
            RunResult night = run_in_folder(dir.path, c, FaultKind::node_write, k, 0);
            if (night.exit_code == packed_code(c) && !holds_bytes(dir.file("msgs"), k_node_post)) {
                bool named = false;
                for (const std::string& name : list_files(dir.path)) {
                    named = named || (holds_bytes(dir.file(name), k_node_post) &&
                                      mentions(night.output, name));
                }
                EXPECT_TRUE(named) << night.output << describe(snapshot_of(dir.path));
            }
            RunResult next = run_in_folder(dir.path, c, FaultKind::none, 0, 0);
            bool somewhere = false;
            for (const std::string& name : list_files(dir.path)) {
                somewhere = somewhere || holds_bytes(dir.file(name), k_node_post);
            }
            EXPECT_TRUE(somewhere)
                << night.output << next.output << describe(snapshot_of(dir.path));
        }
        EXPECT_GT(held, 10);
    }
}

// An undo's board: the sweep board packed in place by a fault-free pack, so that the note knows
// its files by their inodes and times as a night's pack leaves them.
void write_packed_board(const std::string& folder, const std::map<std::string, Bytes>& files) {
    write_folder(folder, files);
    const SweepCase pack = {"pack", {"msgs", "S", "P", "D30"}, false, false};
    // The sweep board holds a block of no message: damage that may hide a message.
    ASSERT_EQ(run_in_folder(folder, pack, FaultKind::none, 0, 0).exit_code, k_exit_damage_kept);
}

const SweepCase k_undo = {"undo", {"msgs", "--undo"}, false, false};

// Every look and every sync of an undo fails in turn, each run followed by --undo: a failed look
// or sync is no answer, so the end is always one clean undo (an undo that ended 0 needs no second
// run), never a redo and never a folder other than one undo leaves.
TEST(UndoFaults, AFailedLookOrSyncIsNoAnswer) {
    std::map<std::string, Bytes> files = folder_files(sweep_board(), k_cases[0]);
    g_probe_mode = {.looks = true, .no_exchange = false};
    Snapshot undone;
    std::vector<DosOperation> operations;
    {
        ScopedTempDir dir;
        write_packed_board(dir.path, files);
        ASSERT_EQ(run_in_folder(dir.path, k_undo, FaultKind::none, 0, 0).exit_code, 0);
        undone = snapshot_of(dir.path);
        const Probe& probe = shared_probe();
        operations.assign(probe.operations,
                          probe.operations + std::min<int64_t>(probe.count, k_max_recorded));
    }
    int covered = 0;
    for (size_t i = 0; i < operations.size() && failure_parts() < k_failures_shown; ++i) {
        if (operations[i] != DosOperation::look && operations[i] != DosOperation::sync) {
            continue;
        }
        int64_t k = static_cast<int64_t>(i + 1);
        SCOPED_TRACE(testing::Message() << "undo: operation " << k << " ("
                                        << operation_name(operations[i]) << ") fails");
        ++covered;
        ScopedTempDir dir;
        write_packed_board(dir.path, files);
        Snapshot packed = snapshot_of(dir.path);
        RunResult run = run_in_folder(dir.path, k_undo, FaultKind::error, k, EIO);
        if (run.exit_code == k_exit_success) {
            EXPECT_TRUE(same_folder(snapshot_of(dir.path), undone)) << run.output;
            continue;
        }
        if (run.exit_code != k_exit_packed_unfinished) {
            EXPECT_EQ(run.exit_code, k_exit_stop) << run.output;
            EXPECT_TRUE(same_folder(snapshot_of(dir.path), packed)) << run.output;
        }
        RunResult again = run_in_folder(dir.path, k_undo, FaultKind::none, 0, 0);
        EXPECT_EQ(again.exit_code, k_exit_success) << run.output << again.output;
        EXPECT_TRUE(same_folder(snapshot_of(dir.path), undone))
            << run.output << again.output << describe(snapshot_of(dir.path));
    }
    g_probe_mode = {};
    EXPECT_GT(covered, 20);
}

// A node that opened the packed base before the undo writes through that handle while the undo
// stands at any of its opens (the note's check, the wait for a node's mark, the noting of the
// files): after the next night's pack the write is in some file, and an undo that ended 0 left
// it under the base's name or named the file that holds it.
TEST(UndoFaults, AWriteDuringTheUndoIsNeverLost) {
    std::map<std::string, Bytes> files = folder_files(sweep_board(), k_cases[0]);
    std::vector<DosOperation> operations;
    {
        ScopedTempDir dir;
        write_packed_board(dir.path, files);
        ASSERT_EQ(run_in_folder(dir.path, k_undo, FaultKind::none, 0, 0).exit_code, 0);
        const Probe& probe = shared_probe();
        operations.assign(probe.operations,
                          probe.operations + std::min<int64_t>(probe.count, k_max_recorded));
    }
    const SweepCase next_night = {"pack", {"msgs", "S", "P", "D30"}, false, false};
    int held = 0;
    for (size_t i = 0; i < operations.size() && failure_parts() < k_failures_shown; ++i) {
        DosOperation operation = operations[i];
        if (operation != DosOperation::open && !is_renaming(operation) &&
            operation != DosOperation::link && operation != DosOperation::sync) {
            continue;
        }
        int64_t k = static_cast<int64_t>(i + 1);
        SCOPED_TRACE(testing::Message() << "a node writes at operation " << k << " ("
                                        << operation_name(operation) << ") of the undo");
        ++held;
        ScopedTempDir dir;
        write_packed_board(dir.path, files);
        RunResult undo = run_in_folder(dir.path, k_undo, FaultKind::node_write, k, 0);
        if (undo.exit_code == k_exit_success && !holds_bytes(dir.file("msgs"), k_node_post)) {
            bool named = false;
            for (const std::string& name : list_files(dir.path)) {
                named = named ||
                        (holds_bytes(dir.file(name), k_node_post) && mentions(undo.output, name));
            }
            EXPECT_TRUE(named) << undo.output << describe(snapshot_of(dir.path));
        }
        RunResult pack = run_in_folder(dir.path, next_night, FaultKind::none, 0, 0);
        bool somewhere = false;
        for (const std::string& name : list_files(dir.path)) {
            somewhere = somewhere || holds_bytes(dir.file(name), k_node_post);
        }
        EXPECT_TRUE(somewhere) << undo.output << pack.output << describe(snapshot_of(dir.path));
    }
    EXPECT_GT(held, 10);
}

// The index's rename fails after the new base took the base's name, and so does every later
// rename: the run undoes nothing past its commit point. The packed base stands, the old index
// under its own name and its backup, the record beside them; exit code 97. The next run
// finishes the commit without packing again.
TEST(FaultRestore, ARefusedIndexRenameAfterTheCommitPointIsFinishedByTheNextRun) {
    const SweepCase& c = k_cases[0];
    Sweep sweep = prepare_sweep(c);
    // The index's exchange is the first rename after the base's.
    auto index_rename = std::find_if(sweep.operations.begin() + sweep.commit_rename,
                                     sweep.operations.end(), is_renaming);
    ASSERT_NE(index_rename, sweep.operations.end());
    int64_t k = index_rename - sweep.operations.begin() + 1;

    Outcome outcome =
        run_with_probe(folder_files(sweep.board, c), c, FaultKind::error_then_no_renames, k, EIO);

    EXPECT_EQ(outcome.run.exit_code, k_exit_packed_unfinished) << outcome.run.output;
    EXPECT_EQ(outcome.run.output.find("Killed Messages"), std::string::npos) << outcome.run.output;
    // The previous backup stands until the commit is finished; the old base keeps the run's
    // second name.
    EXPECT_EQ(outcome.after.at("msgs.bak"), sweep.before.at("msgs.bak"));
    EXPECT_EQ(outcome.after.at("msgs.bak" + k_tmp_suffix), sweep.before.at("msgs"));
    EXPECT_EQ(outcome.after.at("msgs.ndx"), sweep.before.at("msgs.ndx"));
    EXPECT_EQ(outcome.after.at("msgs"), sweep.packed.at("msgs"));
    EXPECT_EQ(outcome.after.count(k_commit_record), 1u) << describe(outcome.after);
    EXPECT_EQ(outcome.again.exit_code, k_exit_success) << outcome.again.output;
    EXPECT_NE(outcome.again.output.find(
                  "Finished the cut-off commit of an earlier run, nothing more to do : MSGS\r\n"),
              std::string::npos)
        << outcome.again.output;
    EXPECT_TRUE(same_folder(outcome.after_again, sweep.packed)) << describe(outcome.after_again);
}

// The new index cannot be made: its DOS error line naming the new file, a bell, an empty line
// and the message, then the line that the base is left as it was; exit code 1, the folder as it
// was.
TEST(FaultRestore, NewIndexThatCannotBeMadeEndsTheRunWithTheFolderAsItWas) {
    const SweepCase& c = k_cases[0];
    Sweep sweep = prepare_sweep(c);
    // The creates come in this order: the new base, the new index, the commit record.
    auto index_create =
        std::find(sweep.operations.rbegin(), sweep.operations.rend(), DosOperation::create);
    ASSERT_NE(index_create, sweep.operations.rend());
    index_create = std::find(index_create + 1, sweep.operations.rend(), DosOperation::create);
    ASSERT_NE(index_create, sweep.operations.rend());
    int64_t k = sweep.operations.rend() - index_create;

    Outcome outcome = run_with_probe(folder_files(sweep.board, c), c, FaultKind::error, k, EACCES);

    EXPECT_EQ(outcome.run.exit_code, k_exit_stop) << outcome.run.output;
    // The file that could not be made is named, and the last line says the base stands.
    const std::string ending =
        "DOS error [access denied] on MSGS.NDX.ka-vex-tmp\r\n\a\r\nError Opening New Index "
        "file!\r\nPack failed, base left as it was : MSGS (access denied on "
        "MSGS.NDX.ka-vex-tmp)\r\n";
    ASSERT_GE(outcome.run.output.size(), ending.size());
    EXPECT_EQ(outcome.run.output.substr(outcome.run.output.size() - ending.size()), ending);
    EXPECT_TRUE(same_folder(outcome.after, sweep.before));
}

INSTANTIATE_TEST_SUITE_P(Options, FaultSweep, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<SweepCase>& param_info) {
                             std::string name = param_info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) {
                                     return !std::isalnum(static_cast<unsigned char>(ch));
                                 },
                                 '_');
                             return name;
                         });

}  // namespace
