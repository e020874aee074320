#!/usr/bin/env bash
# Runs a computer room on this machine: pelirow-server on a loopback port with its data in
# run/data, run/url.txt pointing at it, and the Pelirow client with run/ as its working folder.
# The server stops when the client exits. Installs what is missing and builds first.
#
#   PELIROW_LISTEN     where the server listens (default 127.0.0.1:8080; port 0 picks a free one)
#   PELIROW_ROOM       a room name, so the client uses http://.../ROOM/index.php
#   PELIROW_ADDRESSES  a file of fixed addresses for the server's --addresses
#   PELIROW_BUILD_DIR  the build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

listen=${PELIROW_LISTEN:-127.0.0.1:8080}
room=${PELIROW_ROOM:-}
build_dir=${PELIROW_BUILD_DIR:-build}
server=$build_dir/server/pelirow-server
client=$build_dir/src/pelirow

if [[ -n $room && ! $room =~ ^[A-Za-z0-9_-]{1,32}$ ]]; then
    echo "run-room: PELIROW_ROOM must be letters, digits, - or _ (at most 32)" >&2
    exit 1
fi
bash scripts/setup.sh --run
PELIROW_BUILD_DIR=$build_dir bash scripts/build.sh -DBUILD_TESTING=OFF

mkdir -p run/data
server_args=(--listen "$listen" --data run/data)
# Rooms are made by the school: a room of its own is named in the addresses file.
addresses=${PELIROW_ADDRESSES:-}
if [[ -n $room ]]; then
    { [[ -n $addresses ]] && cat "$addresses"; printf '\n[%s]\n' "$room"; } >run/addresses.txt
    addresses=run/addresses.txt
fi
if [[ -n $addresses ]]; then
    server_args+=(--addresses "$addresses")
fi

: >run/server.log
"$server" "${server_args[@]}" 2>>run/server.log &
server_pid=$!
client_pid=""
stop_all() {
    if [[ -n $client_pid ]] && kill -0 "$client_pid" 2>/dev/null; then
        kill -TERM -- "-$client_pid" 2>/dev/null || true
        wait "$client_pid" 2>/dev/null || true
    fi
    if kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid"
        wait "$server_pid" || true
    fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The server names the address it listens on once it is ready.
address=""
for _ in $(seq 100); do
    address=$(sed -n 's|^pelirow-server: listening on http://\([^/]*\)/.*|\1|p' run/server.log | head -n 1)
    [[ -n $address ]] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "run-room: pelirow-server did not start:" >&2
        cat run/server.log >&2
        exit 1
    fi
    sleep 0.1
done
if [[ -z $address ]]; then
    echo "run-room: pelirow-server gave no address within 10 seconds" >&2
    exit 1
fi
host=${address%:*}
case $host in
0.0.0.0) host=127.0.0.1 ;;
"[::]") host="[::1]" ;;
esac
prefix=""
[[ -n $room ]] && prefix="$room/"
echo "http://$host:${address##*:}/${prefix}index.php" >run/url.txt
echo "run-room: server on $address (log in run/server.log), client reads run/url.txt: $(cat run/url.txt)"

client_path=$(realpath "$client")
cd run
# The client runs in a process group of its own, so that stopping this script stops it too.
if [[ -z ${DISPLAY:-} ]]; then
    setsid xvfb-run -a "$client_path" &
else
    setsid "$client_path" &
fi
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=""
exit "$status"
