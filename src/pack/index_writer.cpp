#include "pack/index_writer.h"

#include <algorithm>

#include "console/utilities.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

IndexWriteResult write_index(const IndexTable& table, const BaseFiles& files) {
    // A new file, never one that stands already, and never through a link.
    int handle = dos_create_new(files.new_index_name);
    if (handle == -1) {
        return IndexWriteResult::not_made;
    }
    dos_copy_permissions(handle, files.index_backup);
    bool failed = dos_seek(handle, 0, k_seek_from_start) < 0;
    // The length comes from the old index as it stands now; the table bounds what can be written.
    size_t length = static_cast<size_t>(std::max<int64_t>(file_size(files.index_backup), 0));
    length = std::min(length, table.size);
    if (!failed) {
        failed = dos_write(handle, table.bytes, length) != static_cast<int64_t>(length);
    }
    if (!failed) {
        failed = dos_commit(handle) != 0;
    }
    dos_close(handle);
    return failed ? IndexWriteResult::failed : IndexWriteResult::written;
}
