// Runs of the built ka-vex as another user (nobody), from a copy that user can reach: the
// checkout, and the build tree in it, may lie below a folder only its owner can enter.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

constexpr uid_t k_other_user = 65534;   // nobody
constexpr gid_t k_other_group = 65534;  // nogroup

// The owner, group and permission bits of what stands under the path (a link not followed);
// all bits set in each when nothing can be looked at there, which no file has.
struct Owner {
    uid_t user;
    gid_t group;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};
Owner owner_of(const std::string& path);

// Takes the other user's ids, its own group alone (none of root's groups); false when the
// system refuses.
bool become_other_user();

// The built ka-vex copied into a fresh folder of mode 0755 under the system's temporary folder,
// where the tests' own folders are made too. unusable is empty when the other user can run the
// copy from there; otherwise it says in one line why not (not root, or a folder on the way that
// other users may not enter), for a test to skip with.
struct ReachableProgram {
    ReachableProgram();
    ScopedTempDir dir;
    std::string path;
    std::string unusable;
};

// Runs the copy with the words in the folder after become (in the child), standard output
// captured; exit code 249 when become failed, 252 when the copy could not be started.
RunResult run_reachable(const ReachableProgram& program, const std::string& directory,
                        const std::vector<std::string>& words, const std::function<bool()>& become);
// The same as the other user.
RunResult run_as_other_user(const ReachableProgram& program, const std::string& directory,
                            const std::vector<std::string>& words);
