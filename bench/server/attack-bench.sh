#!/usr/bin/env bash
# Memory of pelirow-server under attack, run by hand (not by ctest), on loopback only.
#
#   bash scripts/setup.sh --bench && bash scripts/build.sh
#   bash bench/server/attack-bench.sh [path/to/pelirow-server]
#
# Each attack runs against a fresh server on a fresh data folder (127.0.0.1, port 0); the client
# is attacks.py. Memory is the server process's VmRSS and VmHWM (its peak) from /proc/PID/status.
# 1. Requests that never end, on CONNECTIONS (4) connections for ATTACK_SECONDS (10) s, as fast
#    as the server reads: a chunked POST whose chunk-size line never ends, and one whose trailer
#    section never ends. Reports the peak RSS, and whether and when the server answered or closed
#    (and after how many bytes).
# 2. A flood of undelivered mail: SENDS (1000) sends of a 64 KiB body of '"' from one address to
#    as many made-up recipients. Reports RSS before and after, the answers by status; then stops
#    the server (SIGTERM), times its start on the same data folder until it logs "listening on",
#    and reports the RSS after that start. For a server that bounds the sends of one address a
#    minute, once more with the bound above SENDS: as if they came from many computers.
# 3. Slow readers: one address has mail enough for a page of about 800 KB; READERS (1000)
#    connections poll as it and never read the reply. Reports the RSS after 5 s and the latency
#    of an ordinary pupil's polls from another computer meanwhile (one every 0.1 s). With the
#    server's defaults, and, for a server that caps the connections of one network address, once
#    more with the cap above READERS: as if they came from many computers.
# After attacks 1 and 3 it waits until the server has closed the attack's connections (its count
# of open descriptors is back) and reports the RSS then: what the server kept.
# Every process it starts, it stops.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:-${PELIROW_SERVER:-$root/build/server/pelirow-server}}
connections=${CONNECTIONS:-4}
seconds=${ATTACK_SECONDS:-10}
sends=${SENDS:-1000}
readers=${READERS:-1000}

command -v python3 >/dev/null || { echo "missing python3: run bash scripts/setup.sh --bench" >&2; exit 1; }
[[ -x $server ]] || { echo "no server binary at $server: build first" >&2; exit 1; }
# The slow readers hold a thousand connections; the server takes what the hard limit allows.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/pelirow-attack.XXXXXX)
server_pid=""
drain_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [[ -n $drain_pid ]] && wait "$drain_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
ms_since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.0f", (b - a) / 1e6 }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
# shellcheck source=bench/server/lib.sh
source "$(dirname "$0")/lib.sh"
supports() { "$server" --help 2>&1 | grep -q -- "$1"; }

# start_server LOG DATA-FOLDER [OPTION...]: starts the server on a loopback port and returns once
# it has logged "listening on"; sets server_pid, port and start_ms (launch to that line). Its
# standard error goes through a pipe read here up to that line, and then on into LOG.
start_server() {
    local log=$1 data=$2 line started
    shift 2
    rm -f "$work/stderr.pipe"
    mkfifo "$work/stderr.pipe"
    started=$(now_ns)
    "$server" --listen 127.0.0.1:0 --data "$data" "$@" 2>"$work/stderr.pipe" &
    server_pid=$!
    exec {log_fd}<"$work/stderr.pipe"
    port=""
    while IFS= read -r -u "$log_fd" line; do
        printf '%s\n' "$line" >>"$log"
        if [[ $line =~ listening\ on\ http://127\.0\.0\.1:([0-9]+)/ ]]; then
            port=${BASH_REMATCH[1]}
            break
        fi
    done
    start_ms=$(ms_since "$started")
    cat <&"$log_fd" >>"$log" &
    drain_pid=$!
    exec {log_fd}<&-
    if [[ -z $port ]]; then
        echo "server did not start:" >&2
        cat "$log" >&2
        return 1
    fi
}

# stop_server: SIGTERM, and waits for it to end; sets stop_ms.
stop_server() {
    local started
    started=$(now_ns)
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    stop_ms=$(ms_since "$started")
    server_pid=""
    wait "$drain_pid" || true
    drain_pid=""
}

# attack NAME ATTACK [OPTION...]: runs attacks.py ATTACK against the running server and prints
# its report; its RESULT line goes to NAME.result.
attack() {
    local name=$1 which=$2
    shift 2
    python3 "$here/attacks.py" "$which" --port "$port" --pid "$server_pid" "$@" | tee "$work/$name.out"
    grep '^RESULT' "$work/$name.out" >"$work/$name.result"
}

echo "== 1. requests that never end: $connections connections, ${seconds}s each"
for name in chunk-line chunk-trailer; do
    start_server "$work/$name.log" "$work/$name-data"
    attack "$name" "$name" --connections "$connections" --seconds "$seconds"
    stop_server
    echo "  the server's log of them:"
    grep ' /webmail/webmail.php ' "$work/$name.log" | sed 's/^/    /' || echo "    (no line)"
    # Answers the server logged, by status ("400x4"): a reset may keep one from the client.
    awk '$5 == "/webmail/webmail.php" { n[$6]++ }
         END { for (s in n) { printf "%s%sx%d", sep, s, n[s]; sep = "," } if (!sep) printf "none" }' \
        "$work/$name.log" >"$work/$name.logged"
done

echo
# flood NAME [SERVER OPTION...]: the flood against a fresh server, then its stop and its start
# again on the same data; the figures of the start go to NAME.restart.
flood() {
    local name=$1 first_ms stop data rss hwm
    shift
    start_server "$work/$name.log" "$work/$name-data" --max-new-addresses 100000 "$@"
    first_ms=$start_ms
    attack "$name" flood --sends "$sends"
    stop_server
    stop=$stop_ms
    data=$(du -sm "$work/$name-data" | cut -f1)
    start_server "$work/$name-again.log" "$work/$name-data" --max-new-addresses 100000 "$@"
    rss=$(rss_kib "$server_pid")
    hwm=$(hwm_kib "$server_pid")
    echo "  stopped (SIGTERM) in $stop ms; data folder $data MiB"
    echo "  started again on it in $start_ms ms (on an empty folder: $first_ms ms);" \
        "RSS $rss KiB, peak $hwm KiB"
    echo "restart_ms=$start_ms empty_ms=$first_ms rss_kib=$rss hwm_kib=$hwm data_mib=$data" \
        >"$work/$name.restart"
    stop_server
}

echo "== 2. a flood of undelivered mail: $sends sends of 64 KiB"
flood flood
many_senders=""
if supports --max-sends-per-minute; then
    many_senders=yes
    echo "== 2. again, the server's bound on sends per address a minute above $sends"
    flood flood-unbounded --max-sends-per-minute "$((sends + 1))"
fi

echo
echo "== 3. slow readers: $readers connections that never read a large page"
start_server "$work/slow-readers.log" "$work/slow-readers-data"
attack slow-readers slow-readers --readers "$readers"
stop_server
many_computers=""
if supports --max-connections-per-address; then
    many_computers=yes
    echo "== 3. again, the server's cap on connections per network address above $readers"
    start_server "$work/slow-readers-uncapped.log" "$work/slow-readers-uncapped-data" \
        --max-connections-per-address "$((readers + 64))"
    attack slow-readers-uncapped slow-readers --readers "$readers"
    stop_server
fi

line() { cat "$work/$1.result"; }
kib_mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
echo
echo "machine: $(nproc) cores; client on the same machine; $(basename "$server") at $server"
printf '%-38s %s\n' "attack" "server memory and behaviour"
for name in chunk-line chunk-trailer; do
    r=$(line "$name")
    closed=$(field closed "$r")
    if [[ $closed == 0/* ]]; then
        closed="none closed"
    else
        closed="closed $closed, the last at $(field last_close_s "$r") s"
    fi
    printf '%-38s %s\n' "1. $name ($connections conns, ${seconds}s)" \
        "peak RSS $(kib_mib "$(field peak_kib "$r")") (before $(kib_mib "$(field rss_before_kib "$r")")); answers read: $(field answers "$r"), logged: $(cat "$work/$name.logged"); $closed; up to $(field most_sent_mib "$r") MiB sent on one"
    printf '%-38s %s\n' "   after it" \
        "the server closed them $(field released_ms "$r") ms after we did; RSS then $(kib_mib "$(field rss_after_kib "$r")")"
done
flood_rows() { # flood_rows NAME LABEL
    local r s
    r=$(line "$1")
    s=$(cat "$work/$1.restart")
    printf '%-38s %s\n' "$2" \
        "RSS $(kib_mib "$(field rss_before_kib "$r")") -> $(kib_mib "$(field rss_after_kib "$r")") (peak $(kib_mib "$(field peak_kib "$r")")); answers $(field answers "$r"), stored $(field sent "$r") in $(field seconds "$r") s"
    printf '%-38s %s\n' "   restart on that data" \
        "$(field restart_ms "$s") ms to \"listening on\" (empty folder $(field empty_ms "$s") ms); RSS $(kib_mib "$(field rss_kib "$s")") (peak $(kib_mib "$(field hwm_kib "$s")")); data $(field data_mib "$s") MiB"
}
flood_rows flood "2. flood ($sends x 64 KiB)"
[[ -z $many_senders ]] || flood_rows flood-unbounded "   the same, sends a minute unbounded"
slow_rows() { # slow_rows RESULT-NAME LABEL
    local r
    r=$(line "$1")
    printf '%-38s %s\n' "$2" \
        "page $(field page_bytes "$r") bytes listing $(field listed "$r") mails; RSS $(kib_mib "$(field rss_before_kib "$r")") -> $(kib_mib "$(field rss_kib "$r")") after 5 s (peak $(kib_mib "$(field peak_kib "$r")"))"
    printf '%-38s %s\n' "   the readers after 5 s" \
        "$(field answering "$r") with reply bytes waiting, $(field waiting "$r") none yet, $(field closed "$r") closed or refused"
    printf '%-38s %s\n' "   an ordinary poll meanwhile" \
        "$(field polls "$r") polls, $(field failed "$r") failed; first $(field first_ms "$r") ms, p50 $(field p50_ms "$r") ms, p99 $(field p99_ms "$r") ms, max $(field max_ms "$r") ms"
    printf '%-38s %s\n' "   after the readers closed" \
        "the server closed them in $(field released_ms "$r") ms; RSS then $(kib_mib "$(field rss_after_kib "$r")")"
}
slow_rows slow-readers "3. slow readers ($readers)"
[[ -z $many_computers ]] || slow_rows slow-readers-uncapped "   the same, per-address cap lifted"
