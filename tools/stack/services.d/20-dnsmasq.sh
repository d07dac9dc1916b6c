# Name servers of the stack (sourced by run-in-stack.sh; see lib.sh), two dnsmasq instances:
#   - the spare name servers (SPARE_NAME_SERVERS): they answer the probe host (PROBE_HOST) with
#     the code of this run, KV_STACK_PROBE_CODE (default 4.4.4.4, the list the program starts
#     with); any dotted address is accepted, so a run can also answer with an unknown code;
#   - the public resolvers (PUBLIC_RESOLVERS): they answer every name of STACK_HOSTS with its
#     stack address, and the names of KV_STACK_DNS_ONLY_HOSTS ("name=address;...", default
#     dnsonly.kavro.test=127.0.1.1), which the hosts file does not know, so only a program that
#     resolves names itself finds them.
# Neither forwards anything: no upstream servers, no /etc/hosts, no resolv.conf.

export KV_STACK_PROBE_CODE=${KV_STACK_PROBE_CODE:-4.4.4.4}
export KV_STACK_DNS_ONLY_HOSTS=${KV_STACK_DNS_ONLY_HOSTS:-dnsonly.kavro.test=127.0.1.1}

dnsmasq_is_address() {
  [[ $1 =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]]
}
dnsmasq_is_name() {
  [[ $1 =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]]
}

# dnsmasq_start NAME ADDRESSES(";"-separated) [OPTIONS...]: one instance in the foreground.
dnsmasq_start() {
  local name=$1 addresses=$2
  shift 2
  local listen
  listen=$(tr ';' ',' <<<"$addresses")
  dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --bind-interfaces --listen-address="$listen" --port=53 --user=root --group=root \
    --pid-file= --log-facility="$KV_STACK_DIR/logs/dnsmasq-$name.log" --log-queries "$@" &
  echo $! >"$KV_STACK_PIDS/20-dnsmasq-$name.pid"
  local address
  for address in ${addresses//;/ }; do stack_wait_port "$address" 53; done
}

dnsmasq_is_address "$KV_STACK_PROBE_CODE" || {
  echo "stack: KV_STACK_PROBE_CODE must be a dotted IPv4 address: $KV_STACK_PROBE_CODE" >&2
  false
}
dnsmasq_probe_host=$(stack_setting PROBE_HOST)
dnsmasq_is_name "$dnsmasq_probe_host"
dnsmasq_start spare "$(stack_setting SPARE_NAME_SERVERS)" \
  --host-record="$dnsmasq_probe_host,$KV_STACK_PROBE_CODE"

dnsmasq_records=()
IFS=';' read -r -a dnsmasq_entries <<<"$(stack_setting STACK_HOSTS);$KV_STACK_DNS_ONLY_HOSTS"
for dnsmasq_entry in "${dnsmasq_entries[@]}"; do
  [ -n "$dnsmasq_entry" ] || continue
  dnsmasq_name=${dnsmasq_entry%%=*}
  dnsmasq_address=${dnsmasq_entry#*=}
  dnsmasq_is_name "$dnsmasq_name" && dnsmasq_is_address "$dnsmasq_address" || {
    echo "stack: bad name entry for the resolvers: $dnsmasq_entry" >&2
    false
  }
  dnsmasq_records+=("--host-record=$dnsmasq_name,$dnsmasq_address")
done
dnsmasq_start resolvers "$(stack_setting PUBLIC_RESOLVERS)" "${dnsmasq_records[@]}"
