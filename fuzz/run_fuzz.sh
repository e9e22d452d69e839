#!/bin/sh
# Builds the pack fuzzer with clang in build-fuzz and runs it for a bounded time on a copy of the
# seed corpus. Exits non-zero on any crash, hang, leak or sanitizer report (the failing input is
# kept in build-fuzz/fuzz-artifacts/); exits 0 with a message when clang or its fuzzer runtime is
# not installed (Debian: clang and libclang-rt-14-dev).
#   fuzz/run_fuzz.sh [SECONDS]    default 60
set -eu

seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]*) echo "run_fuzz.sh: the time must be a number of seconds" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
    echo "run_fuzz.sh: clang is not installed; fuzzing skipped"
    exit 0
fi
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe_dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
    >/dev/null 2>&1; then
    echo "run_fuzz.sh: clang's fuzzer runtime is not installed (libclang-rt-14-dev); fuzzing skipped"
    exit 0
fi

generator=""
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$root" -B "$build" $generator -DKA_VEX_FUZZ=ON -DKA_VEX_TESTS=OFF \
    >/dev/null
cmake --build "$build" --target fuzz_pack >/dev/null

corpus="$probe_dir/corpus"
mkdir -p "$corpus" "$build/fuzz-artifacts"
cp "$root"/fuzz/corpus/* "$corpus"/
echo "run_fuzz.sh: fuzzing the pack for $seconds seconds"
status=0
# 255-block messages need inputs of up to about 33 KB.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$build/fuzz/fuzz_pack" -max_total_time="$seconds" -max_len=40000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" \
    "$corpus" >"$build/fuzz.log" 2>&1 || status=$?
tail -n 20 "$build/fuzz.log"
if [ "$status" -ne 0 ] || grep -q -E "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:" \
    "$build/fuzz.log"; then
    echo "run_fuzz.sh: the fuzzer found a fault (exit $status); see $build/fuzz.log and $build/fuzz-artifacts/"
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi
echo "run_fuzz.sh: no crash, hang, leak or sanitizer report in $seconds seconds"
