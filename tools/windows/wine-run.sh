#!/usr/bin/env bash
# Runs a Windows program under Wine in the test prefix (KV_WINEPREFIX, default
# ~/.cache/kavro/wine), creating the prefix on first use. Wine's server and helper processes
# outlive the program and would hold its output pipe open (a caller reading the pipe would wait
# seconds, or forever), so they are started here first, detached from every pipe.
set -euo pipefail
export WINEPREFIX=${KV_WINEPREFIX:-${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kavro/wine}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
(
  flock 9
  # Fails when one already runs. The server's own messages go to a log: Wine 8.0's server now and
  # then dies of a segmentation fault under the tests' load, and says so there.
  wineserver -p </dev/null >/dev/null 2>>"$WINEPREFIX/wineserver.log" 9>&- || true
  if [ ! -e "$WINEPREFIX/.kv-booted" ]; then
    # Plain wineboot: on a new prefix Wine initialises it by itself, and "-i" on top of that
    # booted a second set of system services (two mount managers: drive letters defined through
    # one were unknown to the other, and the first set outlived wineserver -k).
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.kv-booted"
  fi
) 9>"$WINEPREFIX/.kv-lock"
exec wine "$@"
