# Helpers shared by run-in-stack.sh and the service hooks in services.d/ (sourced, not run).
#
# A hook is services.d/NN-name.sh, sourced by run-in-stack.sh in name order after nginx is up,
# inside the namespaces, with "set -euo pipefail" in force. It fills the document root and/or
# starts a daemon in the foreground with "&" and records it:
#     dnsmasq --keep-in-foreground ... &
#     echo $! >"$KV_STACK_PIDS/20-dnsmasq.pid"
#     stack_wait_port 127.0.53.1 53    # (or another readiness check)
# A hook must not call exit; a failing command fails the stack run.
#
# Environment seen by hooks and by the command (exported by run-in-stack.sh):
#   KV_STACK_DIR       work directory of this stack run (removed at the end unless kept)
#   KV_STACK_WWW       nginx document root, the same tree on every address and port
#   KV_STACK_CA_CERT   the test CA's certificate (PEM); KV_STACK_CA_KEY its key
#   KV_STACK_SETTINGS  the build settings file the stack was made from
#   KV_STACK_PIDS      directory of pid files: a hook that starts a daemon writes its pid to
#                      $KV_STACK_PIDS/<name>.pid; the stack ends those processes at exit
#   KV_STACK_ADDRESSES every address the stack serves, separated by blanks
#   KV_IN_STACK=1

# stack_setting NAME: the value of NAME in the settings file ("" when absent).
stack_setting() {
  local name=$1
  sed -n -E "s/^[[:space:]]*${name}[[:space:]]*=[[:space:]]*(.*[^[:space:]])?[[:space:]]*\$/\\1/p" \
    "$KV_STACK_SETTINGS" | tail -n 1
}

# stack_host_address NAME: the address STACK_HOSTS gives to a host name.
stack_host_address() {
  local entry
  IFS=';' read -r -a entries <<<"$(stack_setting STACK_HOSTS)"
  for entry in "${entries[@]}"; do
    [ "${entry%%=*}" = "$1" ] && { echo "${entry#*=}"; return 0; }
  done
  return 1
}

# stack_wait_port ADDRESS PORT [TRIES]: waits until something accepts TCP connections there.
stack_wait_port() {
  local address=$1 port=$2 tries=${3:-100}
  while [ "$tries" -gt 0 ]; do
    (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null && return 0
    sleep 0.05
    tries=$((tries - 1))
  done
  echo "stack: nothing listens on $address:$port" >&2
  return 1
}

# stack_make_file PATH SIZE: a file of SIZE bytes under the document root (PATH relative to it),
# with content that differs from block to block so misplaced bytes show.
stack_make_file() {
  local path="$KV_STACK_WWW/$1" size=$2
  mkdir -p "$(dirname "$path")"
  openssl enc -aes-128-ctr -nosalt -K 6b6176726f2d737461636b2d74657374 -iv 0 -in /dev/zero 2>/dev/null \
    | head -c "$size" >"$path"
}

# stack_nginx_listens: writes nginx's listeners, every address of KV_STACK_ADDRESSES on 80 and
# 443 (ssl) except the "address:port" lines of $KV_STACK_DIR/nginx/down (see stack-address.sh).
# One listener on 127.0.0.1:80, when that is not a stack address, always stays: a server block without any
# would make nginx listen on *:80, which would bring every address back.
stack_nginx_listens() {
  local down=$KV_STACK_DIR/nginx/down address port
  touch "$down"
  {
    [[ " $KV_STACK_ADDRESSES " == *" 127.0.0.1 "* ]] || echo "listen 127.0.0.1:80;"
    for address in $KV_STACK_ADDRESSES; do
      for port in 80 443; do
        grep -qxF "$address:$port" "$down" && continue
        echo "listen $address:$port$([ "$port" = 443 ] && echo " ssl");"
      done
    done
  } >"$KV_STACK_DIR/nginx/listen.conf"
}
