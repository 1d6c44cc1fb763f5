#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, the same suite
# under AddressSanitizer with UndefinedBehaviorSanitizer, our own threading tests under
# ThreadSanitizer, and a short run of every fuzz target. Ends non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup-debian.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d /tmp/suvane-xdg.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# The full unwinder at every allocation: the system libraries have no frame pointers, and the
# suppressions need the whole stack of a leak to tell the one-time allocations apart.
# No tracking of the threads' dynamic TLS blocks through __tls_get_addr: GCC 12's sanitizer
# guesses a block's bounds from the 16 bytes before it when it starts 16 bytes into a page, and
# a small block that malloc happens to place there (a library's thread-local used on the main
# thread) gives it a bogus range, which its tracer then reads at the exit's leak check and dies
# of ("Tracer caught signal 11"). The blocks are ordinary heap chunks reached from each thread's
# own table, so the leak check still sees everything they point to.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

run_suite() {   # name, build target, ctest arguments..., -- cmake arguments...
  local name=$1 target=$2; shift 2
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  echo "=== $name: configure and build"
  cmake -S . -B "build/$name" -G Ninja -DSUVANE_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs" --target "$target"
  echo "=== $name: tests"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

run_suite plain all -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The install tests run the installed program as a user would; the plain suite has them.
# GLib's own allocator keeps small objects (buffers, messages, elements) in slabs that hide them
# from LeakSanitizer; with plain malloc a leaked one is reported.
# The pre-capture test needs the camera's pictures in real time, which the full unwinder at
# every allocation cannot keep up with here; it runs in the plain suite.
G_SLICE=always-malloc run_suite asan all -LE install -E 'PreCaptureClipOpensWithTheSecondBeforeTheTrigger' -- \
  -DCMAKE_BUILD_TYPE=Debug -DSUVANE_SANITIZE=address
run_suite tsan suvane_tsan_tests -L tsan -- -DCMAKE_BUILD_TYPE=Debug -DSUVANE_SANITIZE=thread
echo "=== fuzz: a few seconds a target"
bash scripts/fuzz.sh 5
echo "=== all test suites passed"
