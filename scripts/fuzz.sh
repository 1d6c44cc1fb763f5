#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each for SECONDS from its seeds, and prints the executions
# per target. Ends non-zero on any crash, leak or sanitizer report. Findings (the inputs that
# broke a target) are kept in build/fuzz/findings/.
#   bash scripts/fuzz.sh SECONDS [TARGET...]
# FUZZ_JOBS=N runs N targets side by side (default: half the cores, at least 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-}
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || { echo "usage: $0 SECONDS [TARGET...]" >&2; exit 2; }
shift

bash scripts/setup-debian.sh
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(((cores + 1) / 2))}
build=build/fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSUVANE_SANITIZE=address -DSUVANE_FUZZ=ON -DSUVANE_BUILD_TESTS=OFF -DSUVANE_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
# Only the fuzz targets and what they link.
cmake --build "$build" -j "$cores" --target suvane_fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/tests/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets built" >&2; exit 1; }

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# LeakSanitizer reports every leak; nothing is suppressed for the fuzz targets.
unset LSAN_OPTIONS
mkdir -p "$build/findings" "$build/logs"

run_target() {   # name; its log ends with libFuzzer's summary
  local name=$1 corpus="$build/corpus/$1" seeds="tests/fuzz/corpus/$1"
  mkdir -p "$corpus" "$build/findings/$name"
  # The working corpus grows in the build tree; the seeds in the repository stay as they are.
  local seed_dirs=()
  [ -d "$seeds" ] && seed_dirs+=("$seeds")
  local status=0
  "$build/tests/fuzz/$name" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
    "$corpus" "${seed_dirs[@]}" >"$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
}

failed=0
running=0
ran=()
for name in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/$name" ] || { echo "fuzz: no target $name" >&2; failed=1; continue; }
  rm -f "$build/logs/$name.status"
  run_target "$name" &
  ran+=("$name")
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

total=0
for name in "${ran[@]}"; do
  status=$(cat "$build/logs/$name.status" 2>/dev/null || echo 1)
  log="$build/logs/$name.log"
  execs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$log" | tail -n 1)
  execs=${execs:-0}
  total=$((total + execs))
  findings=$(find "$build/findings/$name" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -gt 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed' "$log"; then
    printf '%-24s %12d executions  FAILED (status %d, see %s)\n' "$name" "$execs" "$status" "$log"
    grep -m 5 -E 'ERROR:|runtime error:|fuzz check failed|SUMMARY' "$log" | sed 's/^/    /' || true
    failed=1
  else
    printf '%-24s %12d executions  ok\n' "$name" "$execs"
  fi
done
printf '%-24s %12d executions in %d s a target\n' "all" "$total" "$seconds"
exit $failed
