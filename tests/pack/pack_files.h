// The files of a base as the pack tests use them: in a test's folder, the old base and index
// under the board's names, and the new base and index under the run's temporary names, where a
// test reads the pack's result.
#pragma once

#include "pack/pack_records.h"
#include "temp_dir.h"

inline BaseFiles pack_files_in(const ScopedTempDir& dir) {
    BaseFiles files;
    files.base_name = dir.file("BASE");
    files.backup_name = dir.file("BASE.BAK");
    files.index_name = dir.file("BASE.NDX");
    files.index_backup = dir.file("BASE.BDX");
    files.new_base_name = dir.file("BASE.ka-vex-tmp");
    files.new_index_name = dir.file("BASE.NDX.ka-vex-tmp");
    return files;
}
