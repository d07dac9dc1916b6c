#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs each for a while.
#   bash tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]      (default 600 s, every target)
# Each run starts from the committed corpus tests/fuzz/corpus/<Name>/; new inputs it finds go to
# build-fuzz/corpus/<Name>/, crashes to build-fuzz/findings/<Name>/ (an earlier run's are moved to
# build-fuzz/findings-earlier/<Name>/ first) and its output to
# build-fuzz/logs/<Name>.log. Prints one summary line per target (executions, coverage, corpus,
# findings); exits 1 when any target found something. Not part of the tests.
# Environment: KV_FUZZ_JOBS targets run at once (default 1; the machine's other work shares the
# cores), KV_FUZZ_FLAGS more libFuzzer flags.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
jobs=${KV_FUZZ_JOBS:-1}
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang (tools/setup.sh installs it)" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*Fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%Fuzz}")
  done
fi
mkdir -p build-fuzz/logs

run_target() {
  local name=$1
  local corpus=build-fuzz/corpus/$name findings=build-fuzz/findings/$name
  # The summary counts this run's findings only: an earlier run's are kept aside, not lost.
  if [ -n "$(ls -A "$findings" 2>/dev/null)" ]; then
    mkdir -p "build-fuzz/findings-earlier/$name"
    mv "$findings"/* "build-fuzz/findings-earlier/$name/"
    echo "fuzz_$name: earlier findings moved to build-fuzz/findings-earlier/$name/"
  fi
  mkdir -p "$corpus" "$findings"
  # shellcheck disable=SC2086
  build-fuzz/tests/fuzz/fuzz_"$name" -max_total_time="$seconds" -print_final_stats=1 ${KV_FUZZ_FLAGS:-} \
    -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$name" >"build-fuzz/logs/$name.log" 2>&1 || true
}

summary() {
  local name=$1 log=build-fuzz/logs/$1.log
  local runs cov corp found
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  corp=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' || true)
  found=$(find "build-fuzz/findings/$name" -type f | wc -l)
  echo "fuzz_$name: ${seconds}s, ${runs:-?} executions, ${cov:-cov ?}, ${corp:-corp ?}, findings $found"
  if grep -qE 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error|property broken' "$log"; then
    grep -E 'property broken|runtime error|ERROR:|SUMMARY' "$log" | head -n 5
    return 1
  fi
}

running=0
for name in "${targets[@]}"; do
  echo "== fuzz_$name for ${seconds}s (log build-fuzz/logs/$name.log)"
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
status=0
for name in "${targets[@]}"; do summary "$name" || status=1; done
exit $status
