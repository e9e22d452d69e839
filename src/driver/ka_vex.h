// The entry sequence of the program: start-up, command line, preparation, pack, report.
// Convention: every routine of the run returns its ending (run_end.h); ka_vex_main acts on it.
#pragma once

// Runs the whole program on the arguments (argv[0] is the program's name) and ends the process
// with the run's exit code, through run_end.
void ka_vex_main(int argc, char** argv);
// The same for the run of one base of a list (--each), which the list starts: as ka_vex_main,
// but its dry run leaves out the tags, which the list shows once for all its bases.
void ka_vex_list_base_main(int argc, char** argv);
