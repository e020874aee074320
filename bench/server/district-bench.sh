#!/usr/bin/env bash
# A district's load benchmark, run by hand (not by ctest), on loopback only:
#
#   bash scripts/setup.sh --bench && bash scripts/build.sh
#   bash bench/server/district-bench.sh [path/to/pelirow-server]
#
# The same poll load in one run (wrk, poll.lua with ROOMS rooms among PUPILS computers, each
# poll carrying the token of its computer's last page), CONNECTIONS keep-alive connections for
# DURATION seconds, against:
#   1. one server on its SQLite file;
#   2. one server on PostgreSQL;
#   3. SERVERS servers on one PostgreSQL database behind haproxy, with the packaged configuration
#      (each room to one server; the PROXY protocol);
#   4. nginx serving a static copy of the page (the root room's URL, the same size).
# PostgreSQL is a cluster made here with initdb on a free loopback port (as the user postgres
# when run as root), with the packages' settings, and removed at the end, as is everything else.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:-${PELIROW_SERVER:-$root/build/server/pelirow-server}}
connections=${CONNECTIONS:-200}
threads=${THREADS:-2}
duration=${DURATION:-15}
rooms=${ROOMS:-20}
pupils=${PUPILS:-200}
servers=${SERVERS:-3}
export PUPILS=$pupils ROOMS=$rooms

# shellcheck source=bench/server/lib.sh
source "$here/lib.sh"
for tool in wrk nginx haproxy curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run bash scripts/setup.sh --bench" >&2; exit 1; }
done
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $pg_bin/initdb ]] || { echo "missing PostgreSQL: run bash scripts/setup.sh --bench" >&2; exit 1; }
[[ -x $server ]] || { echo "no server binary at $server: build first" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/pelirow-district.XXXXXX)
chmod 755 "$work"
pids=()
pg_data=$work/pg
as_owner() { if ((EUID == 0)); then runuser -u postgres -- "$@"; else "$@"; fi; }
cleanup() {
    stop_all
    [[ -f $pg_data/postmaster.pid ]] && as_owner "$pg_bin/pg_ctl" -D "$pg_data" -m fast -w stop >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

echo "== PostgreSQL: a cluster of its own on loopback"
mkdir -p "$pg_data"
((EUID == 0)) && chown postgres: "$work" "$pg_data"
as_owner "$pg_bin/initdb" -D "$pg_data" -U postgres --auth=trust -E UTF8 --no-locale >/dev/null
pg_port=$(free_port)
as_owner "$pg_bin/pg_ctl" -D "$pg_data" -l "$work/pg.log" -w \
    -o "-p $pg_port -k $work -c listen_addresses=127.0.0.1" start >/dev/null
new_database() { # new_database NAME: its address for --store
    as_owner "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres "$1"
    echo "postgresql://postgres@127.0.0.1:$pg_port/$1"
}

{
    for r in $(seq 1 "$rooms"); do printf '[r%02d]\n' "$r"; done
} >"$work/addresses.txt"
# Every load connection comes from 127.0.0.1: the server must take them all, and all the names.
options=(--addresses "$work/addresses.txt" --max-new-addresses 100000
    --max-connections-per-address "$((connections + 64))")

start_server() { # start_server NAME [OPTION...]: its port in $port
    local name=$1
    shift
    "$server" --listen 127.0.0.1:0 --data "$work/$name" "${options[@]}" "$@" \
        >/dev/null 2>"$work/$name.log" &
    pids+=($!)
    port=$(server_port "$work/$name.log")
}

poll_load() { # poll_load URL NAME: the load's RESULT line
    # A first round so that every computer has its page (and each room its server).
    wrk -t"$threads" -c"$connections" -d2s --timeout 5s -s "$here/poll.lua" "$1" >/dev/null
    wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 5s -s "$here/poll.lua" "$1" \
        >"$work/$2.out"
    grep '^RESULT' "$work/$2.out"
}

stop_all() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    pids=()
}

echo "== one server, SQLite"
start_server sqlite
sqlite=$(poll_load "http://127.0.0.1:$port/" sqlite)
mkdir -p "$work/static/webmail"
curl -s -o "$work/static/webmail/webmail.php" \
    --data 'own=r01pc001&to=&subject=&body=&token=&MailSend=x' "http://127.0.0.1:$port/r01/webmail/webmail.php"
stop_all

echo "== one server, PostgreSQL"
start_server postgres-one --store "$(new_database one)"
postgres_one=$(poll_load "http://127.0.0.1:$port/" postgres-one)
stop_all

echo "== $servers servers, one PostgreSQL database, behind haproxy"
database=$(new_database district)
ports=()
for i in $(seq 1 "$servers"); do
    start_server "district$i" --store "$database" --proxy-from 127.0.0.1
    ports+=("$port")
done
balancer_port=$(free_port)
{
    printf 'global\n    maxconn 4096\n\n'
    sed -e "s/^    bind \S*/    bind 127.0.0.1:$balancer_port/" -e '/^    server /d' \
        "$root/packaging/haproxy-pelirow.cfg" |
        awk -v ports="${ports[*]}" '
            { print }
            /^    default-server / {
                n = split(ports, p, " ")
                for (i = 1; i <= n; i++) printf "    server pelirow%d 127.0.0.1:%s\n", i, p[i]
            }'
} >"$work/haproxy.cfg"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$balancer_port/readyz") == 200 ]] && break
    sleep 0.1
done
district=$(poll_load "http://127.0.0.1:$balancer_port/" district)
held=""
for i in $(seq 1 "$servers"); do
    held+=" $(grep -c "room 'r[0-9]*' is no longer served here" "$work/district$i.log" || true)"
done
stop_all

echo "== nginx: the same page as a static file, the same polls (one URL)"
nginx_port=$(free_port)
start_nginx "$work" "$nginx_port"
pids+=($!)
nginx_result=$(poll_load "http://127.0.0.1:$nginx_port/" nginx)
stop_all

echo
echo "machine: $(nproc) cores, load generator and every server on it; $rooms rooms, $pupils computers," \
    "$connections connections, ${duration} s each; page $(stat -c %s "$work/static/webmail/webmail.php") bytes"
table_head
row "one server, SQLite" "$sqlite"
row "one server, PostgreSQL" "$postgres_one"
row "$servers servers, PostgreSQL, haproxy" "$district"
row "nginx static copy" "$nginx_result"
echo "rooms handed over during the district's run, per server:$held"
