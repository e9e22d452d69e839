#!/bin/sh
# Builds ka-vex and the benchmarks in Release mode in build-bench and runs one of them.
#   bench/run_bench.sh [--runs N] [--blocks N]... [--against KA_VEX] [--keep] [FOLDER]
# packs one base (default: 15 paired rounds on bases of 1,000,000 and 4,000,000 blocks);
#   bench/run_bench.sh --board [--runs N] [--bases N] [--keep] [FOLDER]
# packs a board of small bases with --each at 1, 2, 4 and 8 jobs and at the default, against a
# shell loop of single runs and the floor (default: 11 paired rounds on 200 bases).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DKA_VEX_TESTS=ON \
    >/dev/null
if [ "${1:-}" = "--board" ]; then
    shift
    cmake --build "$top/build-bench" --parallel 8 --target ka-vex ka-vex-demo ka-vex-board-bench
    exec "$top/build-bench/bench/ka-vex-board-bench" "$@"
fi
cmake --build "$top/build-bench" --parallel 8 --target ka-vex ka-vex-bench
exec "$top/build-bench/bench/ka-vex-bench" "$@"
