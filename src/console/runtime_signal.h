// The signals that stop a run: SIGINT, SIGTERM and SIGHUP are caught into one flag, which the
// pack tests between steps, and a blocked system call returns at once when one arrives (the
// handlers do not restart it), so that a run stuck writing to a pipe nobody reads still ends.
// Convention: nothing here fails; the flag only ever goes from 0 to a signal number.
#pragma once

// Catches the three signals into the flag, without restarting the call they interrupt.
void runtime_signals_install();
// The number of the first SIGINT, SIGTERM or SIGHUP caught since start-up, or 0.
int runtime_signal_pending();
