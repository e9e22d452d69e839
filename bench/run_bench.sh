#!/bin/sh
# Builds ka-vex and the pack benchmark in Release mode in build-bench and runs the benchmark.
# Arguments go to the benchmark: [--runs N] [--blocks N]... [--against KA_VEX] [--keep] [FOLDER]
# (default: 15 paired rounds on bases of 1,000,000 and 4,000,000 blocks).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DKA_VEX_TESTS=ON \
    >/dev/null
cmake --build "$top/build-bench" --parallel 8 --target ka-vex ka-vex-bench
exec "$top/build-bench/bench/ka-vex-bench" "$@"
