#include "pack/index_writer.h"

#include <algorithm>

#include "fileio/dos_file.h"
#include "fileio/file_query.h"

IndexWriting index_write_begin(const IndexTable& table, const BaseFiles& files) {
    IndexWriting writing;
    // A new file, never one that stands already, and never through a link.
    writing.handle = dos_create_new(files.new_index_name, &writing.failure);
    if (writing.handle == -1) {
        writing.result = PackStatus::index_not_made;
        return writing;
    }
    if (dos_copy_owner(writing.handle, files.index_name, &writing.failure) != 0) {
        writing.result = PackStatus::owner_not_kept;
        return writing;
    }
    if (dos_copy_permissions(writing.handle, files.index_name, &writing.failure) != 0) {
        writing.result = PackStatus::failed;  // the board could not read it as before
        return writing;
    }
    // The length comes from the old index as it stands now; the table bounds what can be written.
    size_t length = static_cast<size_t>(std::max<int64_t>(file_size(files.index_name), 0));
    length = std::min(length, table.size);
    bool failed = dos_seek(writing.handle, 0, k_seek_from_start, &writing.failure) < 0 ||
                  dos_write(writing.handle, table.bytes, length, &writing.failure) !=
                      static_cast<int64_t>(length);
    if (failed) {
        writing.result = PackStatus::failed;
    } else {
        dos_start_writeback(writing.handle, 0, length);
    }
    return writing;
}

PackStatus index_write_finish(IndexWriting& writing) {
    if (writing.handle == -1) {
        return writing.result;
    }
    if (writing.result == PackStatus::packed && dos_sync(writing.handle, &writing.failure) != 0) {
        writing.result = PackStatus::failed;
    }
    dos_close(writing.handle);
    writing.handle = -1;
    return writing.result;
}
