#include "console/runtime_signal.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t g_signal = 0;

void on_signal(int signal_number) {
    if (g_signal == 0) {
        g_signal = signal_number;
    }
}

}  // namespace

void runtime_signals_install() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns and the run sees the flag
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
}

int runtime_signal_pending() {
    return g_signal;
}
