// The entry sequence of the program: start-up, command line, preparation, pack, report.
// Convention: ka_vex_main never returns: every end of the run comes through run_end.
#pragma once

// Runs the whole program on the arguments (argv[0] is the program's name). Never returns: every
// end of the run goes through the exit sequence with its exit code.
[[noreturn]] void ka_vex_main(int argc, char** argv);
