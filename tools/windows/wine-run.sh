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
  # The server's own messages go to a log: Wine 8.0's server now and then dies of a segmentation
  # fault under the tests' load, and says so there.
  serve() { wineserver -p </dev/null >/dev/null 2>>"$WINEPREFIX/wineserver.log" 9>&-; }
  if [ ! -e "$WINEPREFIX/.kv-booted" ]; then
    serve || true
    # Plain wineboot: on a new prefix Wine initialises it by itself, and "-i" on top of that
    # booted a second set of system services (two mount managers: drive letters defined through
    # one were unknown to the other, and the first set outlived wineserver -k).
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
    # The server keeps the registry in memory and writes it every 30 s or when it ends. A crash
    # before that left a prefix that looked booted and had no registry: every later server ran
    # without system services (no drive letters but on disk, no TEMP). So it ends here first.
    wineserver -k 9>&- || true
    if [ ! -s "$WINEPREFIX/system.reg" ] || [ ! -s "$WINEPREFIX/user.reg" ]; then
      echo "wine-run: Wine did not write the registry of the new prefix $WINEPREFIX" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.kv-booted"
  elif [ ! -s "$WINEPREFIX/system.reg" ]; then
    echo "wine-run: the prefix $WINEPREFIX has no registry (its server ended before writing it); remove it" >&2
    exit 1
  fi
  # Fails (2) when one already runs. A new server (also the one after a crash) gets its system
  # services here, from a program without output: the first program starts them, and they keep
  # that program's output open.
  if serve; then
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX/.kv-lock"
exec wine "$@"
