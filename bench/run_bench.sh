#!/bin/sh
# Builds ka-vex and the pack benchmark in Release mode in build-bench and runs the benchmark.
# Arguments go to the benchmark: [--runs N] [--blocks N] [--keep] [FOLDER]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
# -Wno-restrict: GCC 12 at -O3 reports a false -Wrestrict inside std::string's operator+
# (a literal plus a temporary string), which -Werror would turn into a failed build.
cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Wno-restrict \
    >/dev/null
cmake --build "$top/build-bench" --parallel --target ka-vex ka-vex-bench
exec "$top/build-bench/bench/ka-vex-bench" "$@"
