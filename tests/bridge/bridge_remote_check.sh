#!/usr/bin/env bash
# Runs bridge_remote_server (under Wine when it is a .exe) and the Linux client against it:
#   bridge_remote_check.sh CLIENT SERVER WORKDIR
# The server writes its address to WORKDIR/url.txt (DUNMORA_TEST_URL_FILE).
set -u
client=$1 server=$2 work=$3
mkdir -p "$work"
url_file="$work/url.txt"
rm -f "$url_file"
if [[ "$server" == *.exe ]]; then
  export WINEPREFIX="${WINEPREFIX:-$work/wineprefix}" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  DUNMORA_TEST_URL_FILE="$(winepath -w "$url_file" 2>/dev/null)" wine "$server" &
else
  DUNMORA_TEST_URL_FILE="$url_file" "$server" &
fi
server_pid=$!
"$client" "$url_file"
status=$?
# The client's last check ends the server; give it a moment, then make sure.
for _ in $(seq 1 100); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "bridge_remote_server did not end; stopping it" >&2
  kill "$server_pid"
  status=1
fi
wait "$server_pid" 2>/dev/null
server_status=$?
[ "$status" -eq 0 ] && [ "$server_status" -ne 0 ] && status=$server_status
exit $status
