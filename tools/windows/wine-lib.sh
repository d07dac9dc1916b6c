# shellcheck shell=bash
# Sourced by the Windows test scripts.

# Ends the server of the prefix in WINEPREFIX and every process of that prefix, also those a
# crashed server left running without it (they are found by the prefix in their environment).
end_wine() {
  wineserver -k >/dev/null 2>&1 || true
  local pid
  for pid in $(pgrep -f '\\windows\\system32\\' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
