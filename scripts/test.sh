#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit and process tests against the real
# binary under Xvfb; the Debian packages, built, checked by lintian and run unpacked; then the
# display-free core and the client library again under AddressSanitizer+UBSan (with short
# fuzzing runs) and under ThreadSanitizer; the arm64 packages, cross-built and run under qemu
# (scripts/cross-package.sh); then all of it but the format check and the sanitizer builds again
# in a chroot of the other release (Debian 13 on Debian 12, and the other way round; that chroot
# is made in the background from the start); last, each release's packages installed into a
# fresh system of that release (made in the background meanwhile). The slow stages come last.
#   TAVISK_OTHER_RELEASE=none   leaves out the other release (and this release's clean install)
#   TAVISK_INNER_RUN=1          set by scripts/test-in-chroot.sh for the run inside the chroot
#   TAVISK_CCACHE_DIR=DIR       the compiler cache (default
#                               /var/cache/corvane-tavisk/ccache-RELEASE)
#   TAVISK_CROSS_ARCHES="arm64 armhf"   the architectures of the cross builds (default arm64;
#                                       empty for none). armhf passes on Debian 13, but on
#                                       Debian 12 its sign-in dies of a bus error under qemu-arm
#                                       (docs/arm.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case "$release" in
bookworm) other_release=trixie ;;
*) other_release=bookworm ;;
esac
other_release=${TAVISK_OTHER_RELEASE:-$other_release}
inner=${TAVISK_INNER_RUN:-0}

jobs=$(nproc 2>/dev/null || echo 2)
# Each stage's wall time, printed as a table at the end, also when a stage fails.
stage_names=()
stage_seconds=()
stage_started=$(date +%s)
suite_started=$stage_started
section() {
    local now
    now=$(date +%s)
    [ ${#stage_names[@]} -eq 0 ] || stage_seconds+=($((now - stage_started)))
    stage_started=$now
    stage_names+=("$*")
    printf '\n=== %s ===\n' "$*"
}
print_times() {
    stage_seconds+=($(($(date +%s) - stage_started)))
    printf '\n=== times (%s) ===\n' "$release"
    for i in "${!stage_names[@]}"; do
        printf '%6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
    done
    printf '%6d s  all\n' $(($(date +%s) - suite_started))
}
trap print_times EXIT

section "dependencies"
scripts/install-deps.sh

# Every compile of the suite, the chroot's and the cross builds' too, goes through ccache, whose
# cache is the machine's, outside the tree (one a release: their compilers differ), so that a
# new clone builds mostly from it. Paths inside the tree are taken relative to it and the build
# folder is left out of the key, so one clone's compiles serve another's (the debug information
# then names the folder of the clone that compiled first; the packages are stripped).
export CCACHE_DIR=${TAVISK_CCACHE_DIR:-/var/cache/corvane-tavisk/ccache-$release}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
mkdir -p "$CCACHE_DIR"

# The other release's chroot, its packages and its cross sysroots come from the mirror: made in
# the background while this release builds and tests (mostly downloading and unpacking), so that
# its suite can start at once when its turn comes. At the lowest priority: the process tests
# beside it wait on the engine's timing, and the chroot is not needed before they are done.
prepare_pid=
prepare_log=build-$other_release/prepare.log
if [ "$inner" != 1 ] && [ "$other_release" != none ]; then
    mkdir -p "build-$other_release"
    nice -n 19 scripts/test-in-chroot.sh "$other_release" prepare >"$prepare_log" 2>&1 &
    prepare_pid=$!
fi

# What else comes from the mirror is made meanwhile, at the lowest priority: the cross builds'
# sysroots (scripts/cross-package.sh), and the fresh systems of both releases that the packages
# are installed into at the end (scripts/check-clean-install.sh).
export TAVISK_CROSS_ARCHES=${TAVISK_CROSS_ARCHES-arm64}
fetch_pid=
fetch_log=build/fetch.log
if [ "$inner" != 1 ]; then
    mkdir -p build
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        for arch in $TAVISK_CROSS_ARCHES; do
            scripts/cross-package.sh "$arch" sysroot
        done
        if [ "$other_release" != none ]; then
            scripts/check-clean-install.sh "$release" "" prepare
            scripts/check-clean-install.sh "$other_release" "" prepare
        fi
    ) >"$fetch_log" 2>&1 &
    fetch_pid=$!
fi

# The format is the host's to check: another release's clang-format may wrap lines otherwise.
if [ "$inner" != 1 ]; then
    section "format"
    scripts/check-format.sh
fi

section "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

section "unit and process tests"
# A process test spends much of its time waiting on the engine and its pages: they run side by
# side, each on a display and ports of its own, one more at a time than there are cores. On two
# cores three at a time took the process tests from 228 to 175 s; four took as long as three.
ctest --test-dir build --output-on-failure --timeout 600 -j "$((jobs + 1))"

section "Debian packages: built from the tested tree, checked, unpacked and run"
scripts/package.sh
lintian --fail-on error,warning build/packages/*.deb
TAVISK_PACKAGES=build/packages PYTHONPATH=tests/e2e/lib:tests/e2e/client \
    /usr/bin/python3 tests/e2e/package/test_package.py -v

# This release's packages for the ARM boards, cross-built from the tested tree into
# build-ARCH-$release/, unpacked into a sysroot there (kept, with a stamp), their dependencies
# resolved by its apt, and signed in with under qemu. In the chroot the sysroots were made before
# the suite, which runs without the mirror there (scripts/test-in-chroot.sh).
cross_stages() {
    for arch in $TAVISK_CROSS_ARCHES; do
        section "$arch packages for $release: cross-built, installed into a sysroot, run under qemu"
        scripts/cross-package.sh "$arch"
    done
}

# The sanitizer builds run on the host only. The core they build is plain C++ without Qt and
# without a branch by release: in the chroot they would run the same code again, for minutes.
if [ "$inner" = 1 ]; then
    cross_stages
    exit 0
fi

section "core under AddressSanitizer and UndefinedBehaviorSanitizer, with fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTAVISK_CORE_ONLY=ON -DTAVISK_SANITIZE=address,undefined -DTAVISK_FUZZ=ON >/dev/null
cmake --build build-asan -j "$jobs"
# The fuzz tests take most of this stage, a minute each on one core: side by side with each other
# and the unit tests, which need no display and share no files.
ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs"

section "core under ThreadSanitizer"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTAVISK_CORE_ONLY=ON -DTAVISK_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$jobs"

wait "$fetch_pid" || {
    cat "$fetch_log" >&2
    echo "the sysroots or clean systems could not be made" >&2
    exit 1
}
cat "$fetch_log"
cross_stages

[ "$other_release" != none ] || exit 0

section "the suite in a $other_release chroot"
wait "$prepare_pid" || { cat "$prepare_log" >&2; echo "the $other_release chroot could not be made" >&2; exit 1; }
cat "$prepare_log"
scripts/test-in-chroot.sh "$other_release" run

# Both at once: each is mostly the mirror's downloads and dpkg's unpacking, in a system and
# network namespace of its own, and nothing else runs by now.
section "clean installs of the $release and $other_release packages, side by side"
scripts/check-clean-install.sh "$release" build/packages run >build/clean-install.log 2>&1 &
clean_pid=$!
other_clean_status=0
scripts/check-clean-install.sh "$other_release" "build-$other_release/src/build/packages" run \
    >"build-$other_release/clean-install.log" 2>&1 || other_clean_status=$?
clean_status=0
wait "$clean_pid" || clean_status=$?
printf -- '--- %s ---\n' "$release"
cat build/clean-install.log
printf -- '--- %s ---\n' "$other_release"
cat "build-$other_release/clean-install.log"
if [ "$clean_status" -ne 0 ] || [ "$other_clean_status" -ne 0 ]; then
    echo "a clean install failed: $release status $clean_status, $other_release status $other_clean_status" >&2
    exit 1
fi
