/*
 * Checks allocating and freeing through the layer, in failure and in success. A failed allocation
 * must reach the installed handler with its operation and size and then end the process, so that
 * case runs in a child whose exit code and output are compared. The other cases run in this
 * process, with the console captured to show that nothing is printed.
 */
#include "fileio/dos_memory.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include <gtest/gtest.h>

#include "../console/console_capture.h"
#include "console/runtime_error.h"
#include "fault_counter.h"

namespace {

TEST(DosGetmem, FailureIsHandedOnWithItsSizeAndEndsWith99) {
    for (size_t bytes : {size_t{51200}, size_t{8960}, size_t{70000}}) {
        ChildOutcome outcome = run_in_child([bytes] {
            runtime_error_install();
            // The handler lambda captures nothing, so the wanted size reaches it through a static.
            static size_t s_bytes = 0;
            s_bytes = bytes;
            dos_set_failure_handler([](const DosFailure& failure) {
                // A failure other than the one asked for ends the child otherwise.
                if (failure.operation != DosOperation::allocate || failure.bytes != s_bytes) {
                    _exit(1);
                }
            });
            dos_set_fault_hook([](DosOperation operation, int /*handle*/) {
                return operation == DosOperation::allocate ? DosFault{ENOMEM, false} : DosFault{};
            });
            uint8_t* block = nullptr;
            dos_getmem(block, bytes);
        });
        EXPECT_EQ(outcome.exit_code, k_exit_no_memory) << bytes;
        EXPECT_EQ(outcome.output, "") << "the layer writes nothing";
    }
}

TEST(DosGetmem, BlocksOfAnySizeAreZeroedAndWritable) {
    ConsoleCapture screen;
    // The sizes sit on both sides of 64 KiB (65520, 65521, 65536); zero bytes must still give a
    // non-null block.
    for (size_t bytes : {size_t{1}, size_t{8960}, size_t{65520}, size_t{65521}, size_t{65536},
                         size_t{1} << 20, size_t{0}}) {
        SCOPED_TRACE(bytes);
        uint8_t* block = nullptr;
        dos_getmem(block, bytes);
        ASSERT_NE(block, nullptr);
        bool zeroed = true;
        for (size_t i = 0; i < bytes; ++i) {
            // Each byte is read before it is overwritten, and one flag gathers the result, so a
            // bad block gives one failure, not a million.
            zeroed = zeroed && block[i] == 0;
            block[i] = 0xA5;
        }
        EXPECT_TRUE(zeroed);
        dos_freemem(block);
        EXPECT_EQ(block, nullptr);
        dos_freemem(block);  // freeing the cleared variable again does nothing
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(screen.text(), "");
}

TEST(DosFreemem, NullIsLeftAlone) {
    ConsoleCapture screen;
    uint8_t* block = nullptr;
    dos_freemem(block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(screen.text(), "");
}

}  // namespace
