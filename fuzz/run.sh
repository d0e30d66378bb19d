#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]: builds the libFuzzer targets with clang (in build-fuzz/) and runs each
# for SECONDS (600 unless told) from its seed corpus in fuzz/corpus/<fuzzer>/. ./test.sh runs
# them for a few seconds; before a release, run them for longer: fuzz/run.sh 3600.
#
# New inputs that reach new code go to build-fuzz/fuzz/found/<fuzzer>/ (the committed seeds
# are never written to); a crash, leak or hang leaves its input in build-fuzz/fuzz/crashes/ and
# makes the script fail. TALVIX_FUZZ_BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${TALVIX_FUZZ_BUILD:-build-fuzz}
fuzzers=(container_fuzzer volume_fuzzer ntfs_fuzzer ntfs_volume_fuzzer exfat_fuzzer)

if [[ ! -f $build/CMakeCache.txt ]]; then
  CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVIX_FUZZ=ON -DTALVIX_WERROR=ON >/dev/null
fi
cmake --build "$build" --target "${fuzzers[@]}"

crashes=$build/fuzz/crashes
mkdir -p "$crashes"
failed=()
for fuzzer in "${fuzzers[@]}"; do
  found=$build/fuzz/found/$fuzzer
  log=$build/fuzz/$fuzzer.log
  mkdir -p "$found"
  echo "== $fuzzer, ${seconds}s"
  # -timeout: one input running this long is a hang; -rss_limit_mb: the machine is shared.
  if "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/$fuzzer-" -print_final_stats=1 \
    "$found" "fuzz/corpus/$fuzzer" >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$log" | tr '\n' ' '
    echo
  else
    tail -n 40 "$log"
    echo "$fuzzer FAILED: the input is in $crashes, the whole log in $log"
    failed+=("$fuzzer")
  fi
done
((${#failed[@]} == 0)) || exit 1
