/*
 * Passes the command line to ka_vex_main; once that returns, the exit status is 0.
 */
#include "driver/ka_vex.h"

int main(int argc, char** argv) {
    ka_vex_main(argc, argv);
}
