// Takes the failures the file layer hands on while the object lives, in order, each as one line
// "TEXT on NAME\n" (the text its DOS error line gives, and the file).
#pragma once

#include <string>

#include "fileio/dos_file.h"

class HandedFailures {
  public:
    HandedFailures() {
        text_.clear();
        dos_set_failure_handler(&HandedFailures::take);
    }
    ~HandedFailures() { dos_set_failure_handler(nullptr); }
    HandedFailures(const HandedFailures&) = delete;
    HandedFailures& operator=(const HandedFailures&) = delete;

    const std::string& text() const { return text_; }

  private:
    static void take(const DosFailure& failure) {
        text_ += dos_failure_text(failure) + " on " + failure.name + "\n";
    }
    static inline std::string text_;
};
