#!/usr/bin/env bash
# kvget with one misbehaving source of three (trickling, failing mid-block, 503 once, all at
# once) against the healthy case, inside the local stack's namespace. See
# bench/FaultySourcesBench.cpp.
# Usage: bench/faulty_sources.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: RUNS (default 3), SIZE_MIB (default 32).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_in_stack "$@"
build=$(cd "${1:-$bench_root/build}" && pwd)
exec "$build/bench/kvbench_FaultySources" "$build/tools/kvget/kvget" "${RUNS:-3}" "${SIZE_MIB:-32}"
