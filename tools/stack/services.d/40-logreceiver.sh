# Starts the log receiver when KV_LOG_RECEIVER names a built one (sourced by run-in-stack.sh; see
# lib.sh): it listens on port 8080 at the address STACK_HOSTS gives the statistics host
# (STAT_HOST), checks each post's sign with SIGNING_KEY of the same settings file, and keeps
# $KV_STACK_LOG_DIR/records.jsonl (one verified record a line) and rejected.jsonl (refused posts).
# Without it nothing listens there and the statistics posts fail (which the installer only logs).
export KV_STACK_LOG_DIR=$KV_STACK_DIR/logreceiver
if [ -n "${KV_LOG_RECEIVER:-}" ]; then
  logreceiver_address=$(stack_host_address "$(stack_setting STAT_HOST)") || {
    echo "stack: STACK_HOSTS has no address for the statistics host $(stack_setting STAT_HOST)" >&2
    false
  }
  "$KV_LOG_RECEIVER" --settings "$KV_STACK_SETTINGS" --address "$logreceiver_address" --port 8080 \
    --dir "$KV_STACK_LOG_DIR" 2>>"$KV_STACK_DIR/logs/logreceiver.log" &
  echo $! >"$KV_STACK_PIDS/40-logreceiver.pid"
  stack_wait_port "$logreceiver_address" 8080
fi
