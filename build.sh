#!/usr/bin/env bash
# Builds Ka-Vex and runs its demonstration or its tests.
#
#   ./build.sh demo    build, write a small demo board into demo/, pack it and show what became
#                      of each message
#   ./build.sh test    build and run every test: the test suite, the same suite under
#                      AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzz run, the
#                      manual page rendered with groff's and read with mandoc's warnings, and
#                      the .deb package built and checked with lintian
#
# On Debian, run as root, the packages it needs are installed when missing; elsewhere it says
# which ones to install. The packages only the manual and .deb checks need (groff-base, man-db,
# mandoc, dpkg-dev, file, lintian) are installed the same way; without them a check is skipped
# with a message.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

need_packages() {
    local missing=()
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "Please install: ${missing[*]}" >&2
        exit 1
    fi
}

# Installs the packages when missing, on Debian as root; elsewhere leaves them to the caller,
# which skips what needs them.
optional_packages() {
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1 &&
        command -v dpkg-query >/dev/null 2>&1; then
        need_packages "$@"
    fi
}

# The packages every build needs, and those given; the demo builds no test and needs no more.
base_packages() {
    if command -v dpkg-query >/dev/null 2>&1; then
        need_packages cmake g++ make "$@"
    fi
}

configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

# Renders the manual page as man and lintian do, every groff warning on, and reads it with
# mandoc's lint; any warning fails the test command.
check_manual() {
    echo "== The manual page, rendered with groff's and mandoc's warnings"
    if ! command -v groff >/dev/null 2>&1; then
        echo "groff is not installed; the manual page is not checked"
        return 0
    fi
    local warnings more
    warnings=$(groff -man -ww -z man/ka-vex.1 2>&1)
    if command -v man >/dev/null 2>&1; then
        # The way lintian runs it, at a terminal's width and at lintian's.
        for width in 80 120; do
            more=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width \
                man --warnings -E UTF-8 -l -Tutf8 -Z man/ka-vex.1 2>&1 >/dev/null)
            warnings+=${more:+${warnings:+$'\n'}$more}
        done
    else
        echo "man is not installed; the page is not rendered by man"
    fi
    # mandoc reads the page as the BSDs and some man viewers do; its lint warns, for instance,
    # of a title date it cannot parse.
    if command -v mandoc >/dev/null 2>&1; then
        more=$(mandoc -T lint -W warning man/ka-vex.1 2>&1 || true)
        warnings+=${more:+${warnings:+$'\n'}$more}
    else
        echo "mandoc is not installed; the page is not checked by it"
    fi
    if [ -n "$warnings" ]; then
        echo "$warnings" >&2
        echo "man/ka-vex.1 renders with warnings" >&2
        exit 1
    fi
    echo "man/ka-vex.1 renders without a warning"
}

# Builds the .deb in build/ and fails on any tag lintian shows on it, informational ones too.
check_package() {
    echo "== The .deb package, checked with lintian"
    if ! command -v cpack >/dev/null 2>&1 || ! command -v dpkg-shlibdeps >/dev/null 2>&1 ||
        ! command -v file >/dev/null 2>&1; then
        echo "cpack, dpkg-shlibdeps (dpkg-dev) or file is not installed; the .deb is not built"
        return 0
    fi
    rm -f build/ka-vex_*.deb
    (cd build && cpack -G DEB >/dev/null)
    local deb
    deb=$(echo build/ka-vex_*.deb)
    echo "Built $deb"
    if ! command -v lintian >/dev/null 2>&1; then
        echo "lintian is not installed; the .deb is not checked"
        return 0
    fi
    local tags status=0
    tags=$(lintian -I --fail-on error,warning,info "$deb" 2>&1) || status=$?
    # lintian's remark on being run as root says nothing about the package.
    tags=$(echo "$tags" | grep -v '^running with root privileges' || true)
    if [ -n "$tags" ]; then
        echo "$tags"
    fi
    if [ "$status" -ne 0 ]; then
        echo "lintian finds fault with $deb (exit status $status)" >&2
        exit 1
    fi
    echo "lintian shows no error, warning or informational tag"
}

# The rules the demo packs with: killed, received, and older than a year.
demo_words=(s p d365)

case "${1:-}" in
demo)
    base_packages
    configure_and_build build -DKA_VEX_TESTS=OFF
    rm -rf demo
    build/ka-vex-demo make demo
    echo
    # A pack clears a terminal's screen when it starts; TERM=dumb keeps the build's lines above
    # it (and leaves out the colour).
    (cd demo && TERM=dumb ../build/ka-vex DEMO "${demo_words[@]}")
    echo
    # The comparison is made afterwards, from the old base the pack leaves as DEMO.BAK and the
    # new DEMO.
    build/ka-vex-demo compare demo/DEMO.BAK demo/DEMO "${demo_words[@]}"
    echo "Now in demo/: $(cd demo && echo *)"
    ;;
test)
    base_packages libgtest-dev clang libclang-rt-14-dev
    optional_packages groff-base man-db mandoc dpkg-dev file lintian
    configure_and_build build -DKA_VEX_TESTS=ON
    ctest --test-dir build --output-on-failure -j "$jobs"
    echo "== The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    configure_and_build build-asan -DKA_VEX_TESTS=ON -DKA_VEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs"
    if [ -x fuzz/run_fuzz.sh ]; then
        echo "== Fuzzing the pack for a bounded time"
        fuzz/run_fuzz.sh 60
    fi
    check_manual
    check_package
    ;;
*)
    echo "usage: $0 demo | test" >&2
    exit 2
    ;;
esac
