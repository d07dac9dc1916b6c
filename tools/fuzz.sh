#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs each for a while.
#   bash tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]      (default 600 s, every target)
# Each run starts from the committed corpus tests/fuzz/corpus/<Name>/; new inputs it finds go to
# build-fuzz/corpus/<Name>/ and crashes to build-fuzz/findings/<Name>/. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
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
status=0
for name in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$name findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$name for ${seconds}s"
  build-fuzz/tests/fuzz/fuzz_"$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$name" 2>&1 | tail -n 12 || status=1
done
exit $status
