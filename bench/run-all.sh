#!/usr/bin/env bash
# Every benchmark and the long proof runs, in one go, and bench/RESULTS.md rewritten from this run:
#   the download benchmarks (unlimited loopback against aria2c and curl, servers limited to
#   10 MB/s per connection, misbehaving sources, a kill storm), the whole silent install, ten
#   minutes of fuzzing per parser (tools/fuzz.sh) and the crash soak of real installs
#   (bench/install-soak.sh) beside the fuzzing. Takes about 80 minutes on a 2-core machine; root
#   (the local stack).
# Usage: bench/run-all.sh [BUILD_DIR]     (default build dir: build-bench, configured and built here)
# Environment: FUZZ_SECONDS (default 600 per target), SOAK_ROUNDS (default 50), RUNS (default 5).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${1:-$root/build-bench}
export RUNS=${RUNS:-5}
fuzz_seconds=${FUZZ_SECONDS:-600}
soak_rounds=${SOAK_ROUNDS:-50}

bash tools/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
section() {  # writes to $out
  local title=$1
  shift
  echo "== $title" >&2
  {
    echo
    echo "## $title"
    echo
    echo '```'
    echo "\$ $*"
    echo '```'
    echo
  } >>"$out"
  # A failing section (a fuzz finding, a soak round gone wrong) is a result too: the file is
  # still written, says so, and the command ends non-zero.
  if ! "$@" | tee -a "$out" >&2; then
    printf '\n**This section failed** (exit status not 0).\n' >>"$out"
    return 1
  fi
}
failed=0

started=$(date -u '+%Y-%m-%d %H:%M UTC')
section "Unlimited loopback: kvget against aria2c and curl" bash bench/kvget_vs_aria2.sh "$build" || failed=1
section "Servers limited to 10 MB/s per connection" bash bench/rate_limited.sh "$build" || failed=1
section "One misbehaving source of three" env RUNS="$RUNS" bash bench/faulty_sources.sh "$build" || failed=1
section "A storm of SIGKILLs on slow sources" bash bench/kill_storm.sh "$build" || failed=1
section "The whole silent install" bash bench/install.sh "$build" || failed=1
# The long proofs give no timing figures, so the soak runs beside the fuzz targets.
soak_out=$(mktemp)
trap 'rm -f "$out" "$soak_out"' EXIT
(out=$soak_out section "Crash soak of real installs" env KV_BUILD_DIR="$build" bash bench/install-soak.sh "$soak_rounds") &
soak=$!
section "Fuzzing, $fuzz_seconds s per target" env KV_FUZZ_JOBS="$(nproc)" bash tools/fuzz.sh "$fuzz_seconds" || failed=1
wait "$soak" || failed=1
cat "$soak_out" >>"$out"

{
  echo "# Benchmark and proof results"
  echo
  echo "Written by \`bench/run-all.sh\` from one run started $started on commit"
  echo "$(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ' (with local changes)')."
  echo
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores,"
  echo "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory, $(. /etc/os-release && echo "$PRETTY_NAME"),"
  echo "kernel $(uname -r). Tools: $(aria2c --version | head -1), $(curl --version | head -1 | cut -d' ' -f1-2),"
  echo "$(nginx -v 2>&1 | sed 's/.*: //'). Every figure is a median of alternating runs in one run"
  echo "unless its table says otherwise; all traffic stays on loopback inside the local stack."
  cat "$out"
} >"$root/bench/RESULTS.md"
echo "bench/RESULTS.md written" >&2
exit $failed
