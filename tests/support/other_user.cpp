/*
 * Runs a copy of the built ka-vex in a forked child under another identity, and reads the
 * ownership of a path. Constructing a ReachableProgram makes the copy and tries it as the other
 * user, leaving a reason in unusable when a step fails. The run functions execute that copy, so
 * construction has to succeed first.
 */
#include "other_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

// A symbolic link is reported itself, not its target. On failure all three fields are -1, a mode
// that the 07777 mask can never give.
Owner owner_of(const std::string& path) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), static_cast<mode_t>(-1)};
    }
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// The user changes last: once root is gone, setgroups and setgid would be refused. There is no way
// back, so this belongs in a forked child.
bool become_other_user() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(k_other_group) == 0 &&
           ::setuid(k_other_user) == 0;
}

ReachableProgram::ReachableProgram() : path(dir.file("ka-vex")) {
    if (::geteuid() != 0) {
        unusable = "needs root, to run ka-vex as another user";
        return;
    }
    std::error_code error;
    std::filesystem::copy_file(KA_VEX_BINARY, path, error);
    if (error || ::chmod(dir.path.c_str(), 0755) != 0 || ::chmod(path.c_str(), 0755) != 0) {
        unusable = "the built ka-vex could not be copied to " + path;
        return;
    }
    // Asked of the other user itself: every folder from / down to the copy must let it search,
    // whatever modes, owners or access lists stand on the way.
    RunResult reach = run_forked("/", [this] {
        // Exit code 2 keeps a refused switch apart from 1, an unreachable copy.
        if (!become_other_user()) {
            ::_exit(2);
        }
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    });
    if (reach.exit_code == 2) {
        unusable = "the system refuses to run a process as the other user (uid 65534)";
    } else if (reach.exit_code != 0) {
        unusable = "the other user (uid 65534) cannot reach " + path +
                   ": a folder on the way is closed to other users (see TMPDIR)";
    }
}

RunResult run_reachable(const ReachableProgram& program, const std::string& directory,
                        const std::vector<std::string>& words,
                        const std::function<bool()>& become) {
    return run_forked(directory, [&] {
        // 249 marks a failed switch, 252 a failed execv, which returns only on failure.
        if (!become()) {
            ::_exit(249);
        }
        std::vector<char*> argv = {const_cast<char*>(program.path.c_str())};
        for (const std::string& word : words) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.path.c_str(), argv.data());
        ::_exit(252);
    });
}

RunResult run_as_other_user(const ReachableProgram& program, const std::string& directory,
                            const std::vector<std::string>& words) {
    return run_reachable(program, directory, words, become_other_user);
}
