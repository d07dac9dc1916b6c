#!/usr/bin/env bash
# Takes stack addresses down and brings them back, inside the stack: nginx stops listening there,
# so a connection is refused at once (no answer, no time-out). The other addresses and ports are
# untouched. The script returns when the change is in effect.
#
# Usage: tools/stack/stack-address.sh down|up TARGET...
#   TARGET: HOST[:PORT] or ADDRESS[:PORT]; a host name of STACK_HOSTS (update.kavro.test, ...)
#   or a served address (127.0.10.1, ...); PORT 80 or 443, both when left out.
# Examples: stack-address.sh down update.kavro.test:443
#           stack-address.sh down update.kavro.test update.kavro2.test:80
#           stack-address.sh up update.kavro.test
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ "${KV_IN_STACK:-}" = 1 ] || { echo "stack-address: run it inside the stack (run-in-stack.sh)" >&2; exit 2; }
# shellcheck source=lib.sh
source "$here/lib.sh"

action=${1:-}
[ "$action" = down ] || [ "$action" = up ] && [ $# -ge 2 ] || {
  sed -n '/^# Usage/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}
shift

down=$KV_STACK_DIR/nginx/down
touch "$down"
changed=()
for target in "$@"; do
  host=${target%%:*}
  ports="80 443"
  [[ $target == *:* ]] && ports=${target#*:}
  [[ $ports =~ ^(80|443)( 443)?$ ]] || { echo "stack-address: port must be 80 or 443: $target" >&2; exit 2; }
  address=$host
  if ! [[ " $KV_STACK_ADDRESSES " == *" $host "* ]]; then
    address=$(stack_host_address "$host") || { echo "stack-address: not a stack host or address: $host" >&2; exit 2; }
  fi
  for port in $ports; do
    grep -vxF "$address:$port" "$down" >"$down.new" || true
    [ "$action" = down ] && echo "$address:$port" >>"$down.new"
    mv "$down.new" "$down"
    changed+=("$address:$port")
  done
done

stack_nginx_listens
nginx -c "$KV_STACK_DIR/nginx/nginx.conf" -p "$KV_STACK_DIR/nginx" -e "$KV_STACK_DIR/logs/nginx-error.log" -s reload
# The reload is asynchronous: wait until every changed listener is gone or back.
for entry in "${changed[@]}"; do
  if [ "$action" = up ]; then
    stack_wait_port "${entry%:*}" "${entry#*:}"
    continue
  fi
  tries=100
  while (exec 3<>"/dev/tcp/${entry%:*}/${entry#*:}") 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "stack-address: $entry still accepts connections" >&2; exit 1; }
    sleep 0.05
  done
done
