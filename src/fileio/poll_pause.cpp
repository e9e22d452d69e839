/*
 * Turns the milliseconds into one nanosleep: 1500 becomes 1 s plus 500000000 ns.
 */
#include "fileio/poll_pause.h"

#include <time.h>

void poll_pause(int64_t milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    ::nanosleep(&pause, nullptr);
}
