#!/usr/bin/env bash
# Runs a command inside the local stack: a private network and mount namespace (root) with
#   - loopback up; every address of the build settings is local there (127.0.0.0/8),
#   - /etc/hosts replaced by the host names of STACK_HOSTS (bind mount, namespace only),
#   - a test CA made now and trusted inside the namespace only: a bundle of the system's CAs plus
#     the test CA is bind-mounted over the system bundle, so programs keep their default store,
#   - nginx serving HTTP (80) and HTTPS (443) with Range support on every address the settings
#     name (STACK_HOSTS, the server lists, the spare name servers); one document root for all;
#     GET /__stack/whoami answers "<server address> <server port> <Host>"; /__slow/PATH serves
#     PATH at 128 KB/s per connection (a download slow enough to interrupt); port 8010 of every
#     address is plain HTTP at 10 MB/s per connection (a server that limits each client); stack-address.sh
#     takes an address (or one port of it) down and brings it back; the access log
#     (logs/nginx-access.log) names the address, port and scheme each request came in on,
#     the range asked and the bytes sent,
#   - then every hook tools/stack/services.d/*.sh, in name order (see lib.sh for what they see).
# The command's exit code is the script's. Nothing of this is visible outside the namespace.
#
# Usage: tools/stack/run-in-stack.sh CMD [ARGS...]
# Environment:
#   KV_SETTINGS=FILE      settings file (default deploy/default.settings)
#   KV_STACK_DIR=DIR      work directory to use and keep (default: a temporary one, removed)
#   KV_STACK_KEEP=1       keep the temporary work directory
#   KV_STACK_TRUST_CA=0   do not trust the test CA (HTTPS verification then fails)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" = "" ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

if [ "${KV_STACK_NAMESPACE:-}" != "inside" ]; then
  [ "$(id -u)" = 0 ] || { echo "run-in-stack: needs root (network and mount namespaces)" >&2; exit 77; }
  for tool in unshare nginx openssl ip; do
    command -v "$tool" >/dev/null || { echo "run-in-stack: $tool missing (run tools/setup.sh)" >&2; exit 77; }
  done
  export KV_STACK_NAMESPACE=inside
  exec unshare --mount --net --propagation private -- bash "$here/run-in-stack.sh" "$@"
fi

# ---- inside the namespaces ------------------------------------------------------------------
export KV_IN_STACK=1
export KV_STACK_SETTINGS=${KV_SETTINGS:-$root/deploy/default.settings}
# shellcheck source=lib.sh
source "$here/lib.sh"

keep=${KV_STACK_KEEP:-0}
if [ -n "${KV_STACK_DIR:-}" ]; then
  mkdir -p "$KV_STACK_DIR"
  keep=1
else
  KV_STACK_DIR=$(mktemp -d /tmp/kvstack.XXXXXX)
fi
KV_STACK_DIR=$(cd "$KV_STACK_DIR" && pwd)
export KV_STACK_DIR
export KV_STACK_WWW=$KV_STACK_DIR/www
export KV_STACK_PIDS=$KV_STACK_DIR/pids
export KV_STACK_CA_CERT=$KV_STACK_DIR/ca/ca.crt
export KV_STACK_CA_KEY=$KV_STACK_DIR/ca/ca.key
mkdir -p "$KV_STACK_WWW" "$KV_STACK_PIDS" "$KV_STACK_DIR/ca" "$KV_STACK_DIR/logs" "$KV_STACK_DIR/nginx"

# Ends every process a hook or this script recorded, last started first, then the work dir.
cleanup() {
  local pidfile pid
  for pidfile in $(ls -1r "$KV_STACK_PIDS"/*.pid 2>/dev/null); do
    pid=$(cat "$pidfile" 2>/dev/null || true)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  for pidfile in $(ls -1r "$KV_STACK_PIDS"/*.pid 2>/dev/null); do
    pid=$(cat "$pidfile" 2>/dev/null || true)
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
  wait 2>/dev/null || true
  [ "$keep" = 1 ] || rm -rf "$KV_STACK_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip link set lo up

# Addresses and names the settings mention.
split() { tr ';' '\n' <<<"$1" | sed '/^[[:space:]]*$/d'; }
hosts_entries=$(split "$(stack_setting STACK_HOSTS)")
addresses=$(
  {
    sed 's/.*=//' <<<"$hosts_entries"
    for name in SERVERS_1_1_1_1 SERVERS_2_2_2_2 SERVERS_3_3_3_3 SERVERS_4_4_4_4 SERVERS_9_9_9_9 \
                SPARE_NAME_SERVERS; do
      split "$(stack_setting "$name")"
    done
  } | sed '/^$/d' | sort -u -t. -k1,1n -k2,2n -k3,3n -k4,4n
)
export KV_STACK_ADDRESSES=$(tr '\n' ' ' <<<"$addresses")
names=$(sed 's/=.*//' <<<"$hosts_entries")

# Hosts file.
{
  echo "127.0.0.1 localhost"
  while IFS='=' read -r name address; do
    [ -n "$name" ] && echo "$address $name"
  done <<<"$hosts_entries"
} >"$KV_STACK_DIR/hosts"
mount --bind "$KV_STACK_DIR/hosts" /etc/hosts

# Test CA and one server certificate for every name and address.
san="DNS:localhost"
for name in $names; do san="$san,DNS:$name"; done
for address in $addresses 127.0.0.1; do san="$san,IP:$address"; done
(
  cd "$KV_STACK_DIR/ca"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kavro local stack test CA" \
    -keyout ca.key -out ca.crt -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=kavro local stack" \
    -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.crt 2>/dev/null
)
if [ "${KV_STACK_TRUST_CA:-1}" != 0 ]; then
  system_bundle=$(curl-config --ca 2>/dev/null || true)
  [ -n "$system_bundle" ] && [ -f "$system_bundle" ] || system_bundle=/etc/ssl/certs/ca-certificates.crt
  cat "$system_bundle" "$KV_STACK_CA_CERT" >"$KV_STACK_DIR/ca/bundle.crt"
  mount --bind "$KV_STACK_DIR/ca/bundle.crt" "$system_bundle"
fi

# nginx: one server block listening on every address, HTTP and HTTPS. The listeners are an
# include, so stack-address.sh can take an address down and bring it back (nginx reload).
stack_nginx_listens
conf=$KV_STACK_DIR/nginx/nginx.conf
cat >"$conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_stream_module.so;
user root;
daemon off;
worker_processes 1;
pid $KV_STACK_DIR/nginx/nginx.pid;
error_log $KV_STACK_DIR/logs/nginx-error.log warn;
events { worker_connections 1024; }
http {
  log_format stack '\$msec \$server_addr:\$server_port \$scheme \$host "\$request" \$status \$body_bytes_sent "\$http_range"';
  access_log $KV_STACK_DIR/logs/nginx-access.log stack;
  # For benchmarks: when each request began (end time less its duration).
  log_format timing '\$msec \$request_time \$status \$body_bytes_sent "\$request"';
  access_log $KV_STACK_DIR/logs/nginx-timing.log timing;
  client_body_temp_path $KV_STACK_DIR/nginx/body;
  proxy_temp_path $KV_STACK_DIR/nginx/proxy;
  fastcgi_temp_path $KV_STACK_DIR/nginx/fastcgi;
  uwsgi_temp_path $KV_STACK_DIR/nginx/uwsgi;
  scgi_temp_path $KV_STACK_DIR/nginx/scgi;
  types { text/plain txt; application/octet-stream exe bin; }
  default_type application/octet-stream;
  sendfile on;
  server {
    include $KV_STACK_DIR/nginx/listen.conf;
    server_name _;
    ssl_certificate $KV_STACK_DIR/ca/server.crt;
    ssl_certificate_key $KV_STACK_DIR/ca/server.key;
    root $KV_STACK_WWW;
    location = /__stack/whoami {
      default_type text/plain;
      return 200 "\$server_addr \$server_port \$host\n";
    }
    location /__slow/ {
      alias $KV_STACK_WWW/;
      limit_rate 128k;
    }
  }
}
# For benchmarks: port 8010 of every address is the same server at 10 MB/s per connection. A
# TCP-level limit, because nginx's HTTP limit_rate counts per request and allows a second's worth
# up front, so ranged requests of a few MiB each were never limited at all.
stream {
  server {
    listen 8010;
    proxy_pass \$server_addr:80;
    proxy_download_rate 10m;
  }
}
CONF
# In the foreground as a child of this shell, so ending it is ours and it is reaped here.
nginx -c "$conf" -p "$KV_STACK_DIR/nginx" -e "$KV_STACK_DIR/logs/nginx-error.log" &
echo $! >"$KV_STACK_PIDS/10-nginx.pid"
for address in $addresses; do
  stack_wait_port "$address" 80
  stack_wait_port "$address" 443
done

# Hooks are sourced, so daemons they start with "&" are children of this shell (reaped here).
for hook in "$here"/services.d/*.sh; do
  [ -e "$hook" ] || continue
  # shellcheck disable=SC1090
  source "$hook" || { echo "run-in-stack: hook $(basename "$hook") failed" >&2; exit 1; }
done

set +e
"$@"
status=$?
set -e
exit $status
