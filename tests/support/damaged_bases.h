// A small sound base with its index, and the same base damaged in each of the ways a check
// finds: the table that the check's tests and the tests of N on a damaged base share.
#pragma once

#include <string>
#include <vector>

#include "base_writer.h"
#include "pack/base_check.h"

// Ten messages numbered 1 to 10 at blocks 2, 5, 9, 11, 14, 18, 20, 23, 27 and 29 (31 blocks in
// all), 3 and 8 killed; the header's fields as a pack writes them.
std::vector<MessageSpec> sound_messages();
Bytes sound_base();
// The index of the sound base: 16 slots, the first ten +block (-block for a killed message).
Bytes sound_index();

struct DamagedBase {
    const char* what;
    Bytes base;
    Bytes index;
    FindingKind kind;        // the finding that names the damage
    std::string place_line;  // the line in which the check names where it is
    bool hides_messages;     // damage that may hide a message: N keeps the backups
};
std::vector<DamagedBase> damaged_bases();

// Thirty active messages numbered 1 to 30 of 1 to 3 blocks, dated date; message 9 (2 blocks)
// has a block count of 60, which runs over the headers of messages 10 to 29. The text of
// message 25 holds two blocks that look like headers at first sight: a quoted "01-05-94 12:30"
// line with its ':' at byte 20, and a date and time at the header's offsets with E1h at byte
// 120. messages holds them as they are meant (message 9 with its true count of 2).
struct LongCountBase {
    std::vector<MessageSpec> messages;
    Bytes base;
    Bytes index;  // the index of the messages as they stand, 40 slots
};
LongCountBase long_count_base(const std::string& date);
