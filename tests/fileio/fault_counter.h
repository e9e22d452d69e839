// A fault hook for the file layer that counts every operation by kind and, when asked, answers
// one kind of operation with a chosen fault. Installed for the life of the object.
#pragma once

#include <array>
#include <cstddef>

#include "fileio/dos_file.h"

class FaultCounter {
  public:
    FaultCounter() {
        counts_ = {};
        faulty_ = false;
        dos_set_fault_hook(&FaultCounter::hook);
    }
    ~FaultCounter() { dos_set_fault_hook(nullptr); }
    FaultCounter(const FaultCounter&) = delete;
    FaultCounter& operator=(const FaultCounter&) = delete;

    // From now on the next times operations of this kind (every one when times is -1) get the
    // fault.
    void fail(DosOperation operation, DosFault fault, int times = -1) {
        faulty_ = true;
        faulty_operation_ = operation;
        fault_ = fault;
        remaining_ = times;
    }
    void heal() { faulty_ = false; }
    int count(DosOperation operation) const { return counts_[static_cast<size_t>(operation)]; }
    void reset() { counts_ = {}; }

  private:
    static DosFault hook(DosOperation operation, int /*handle*/) {
        ++counts_[static_cast<size_t>(operation)];
        if (faulty_ && operation == faulty_operation_ && remaining_ != 0) {
            if (remaining_ > 0) {
                --remaining_;
            }
            return fault_;
        }
        return DosFault{};
    }
    static inline std::array<int, static_cast<size_t>(DosOperation::allocate) + 1> counts_{};
    static inline bool faulty_ = false;
    static inline DosOperation faulty_operation_ = DosOperation::open;
    static inline DosFault fault_{};
    static inline int remaining_ = -1;
};
