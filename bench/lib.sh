# Shared by the benchmark scripts (sourced): timing, medians, the local stack's files.
# A script that needs the stack re-runs itself inside it with bench_in_stack "$@" first.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Re-runs the calling script inside the local stack unless it already runs there.
bench_in_stack() {
  if [ "${KV_IN_STACK:-}" != 1 ]; then
    exec "$bench_root/tools/stack/run-in-stack.sh" bash "$0" "$@"
  fi
}

# One measured run of a command: "wall_s cpu_s rss_kib" on stdout. The command's exit code must
# be 0; otherwise its last lines of standard error are shown and the script ends.
bench_measure() {
  local out err
  out=$(mktemp) err=$(mktemp)
  if ! /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>"$err"; then
    echo "failed: $*" >&2
    tail -5 "$err" >&2
    rm -f "$out" "$err"
    exit 1
  fi
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out"
  rm -f "$out" "$err"
}

# The median of the numbers on standard input (one per line or separated by blanks).
bench_median() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# a / b with two decimals ("-" when b is 0).
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f\n", a / b }'; }

# A file of random bytes under the stack's document root (kept when it already has the size);
# its MD5 goes to PATH.md5.
bench_served_file() {
  local path=$KV_STACK_WWW/$1 size=$2
  mkdir -p "$(dirname "$path")"
  if [ ! -f "$path" ] || [ "$(stat -c %s "$path")" != "$size" ]; then
    head -c "$size" /dev/urandom >"$path"
    md5sum "$path" | cut -d' ' -f1 >"$path.md5"
  fi
}

# Checks a downloaded file against the served one's MD5; ends the script on a mismatch.
bench_check_md5() {
  local got
  got=$(md5sum "$1" | cut -d' ' -f1)
  [ "$got" = "$(cat "$KV_STACK_WWW/$2.md5")" ] || { echo "wrong content: $1" >&2; exit 1; }
}

# Body bytes nginx sent for requests whose line contains PATTERN, from the stack's access log
# (its last fields are the status, the bytes sent and the range asked).
bench_bytes_sent() {
  awk -v p="$1" 'index($0, p) { s += $(NF - 1) } END { printf "%d\n", s }' "$KV_STACK_DIR/logs/nginx-access.log"
}
