#!/usr/bin/env bash
# Three more attacks on pelirow-server, run by hand (not by ctest), on loopback only.
#
#   bash scripts/setup.sh --bench && bash scripts/build.sh
#   bash bench/server/round-two.sh [path/to/pelirow-server]
#
# Each measurement runs against a fresh server on a fresh data folder, started here on
# 127.0.0.1 (port 0); the clients are round_two.py and bind to other loopback addresses
# (127.0.0.2, 127.0.1.x, 127.0.2.x: Linux routes all of 127/8 to lo) to stand for other
# computers). Nothing leaves the machine. The whole run takes three to four minutes.
# 1. teacher-flood: one computer (one network address, one cookie) sends as ADDRESSES (20)
#    addresses mail of 64 KiB to the teacher (先生), as fast as the server takes it, on
#    FLOOD_CONNECTIONS (4) keep-alive connections for FLOOD_SECONDS (60) s: what the server's
#    bounds on mail to the teacher let through. Reports the sends stored
#    and refused (by status), the data folder's size (du, the WAL counted) while the server runs
#    and again once it has stopped (SIGTERM), and the free space left on its file system.
# 2. guessers: GUESSERS ("32 200") runs, each of N guessers from a loopback address of its own
#    signing in to the teacher's page with a wrong password, again as soon as answered, for
#    GUESS_SECONDS (20) s; each wrong password the server checks costs it an argon2id hash.
#    Meanwhile an ordinary pupil (127.0.0.2) polls the mail page every 0.1 s; reports the
#    latency of its polls and the guessers' answers by status. First the pupil alone for
#    BASELINE_SECONDS (5) s.
# 3. tls-idle-handshakes: against the server with HTTPS (a self-signed certificate made here
#    with openssl), HANDSHAKES (2000) connections that begin a TLS handshake and stall: sending
#    nothing ("silent"), or the first 10 bytes of a ClientHello ("hello"); all from one address
#    (127.0.2.1), and spread over HANDSHAKE_SOURCES (100) addresses. Reports the server's RSS and
#    peak with them open, how many it closed by itself within 15 s of the last connect, and,
#    once they are all closed and its count of open descriptors is back, what RSS it kept.
# Memory is the server process's VmRSS and VmHWM (its peak) from /proc/PID/status. Every
# process it starts, it stops; KEEP_LOGS=1 keeps the servers' logs and data folders in /tmp.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:-${PELIROW_SERVER:-$root/build/server/pelirow-server}}
addresses=${ADDRESSES:-20}
flood_seconds=${FLOOD_SECONDS:-60}
flood_connections=${FLOOD_CONNECTIONS:-4}
guessers_runs=${GUESSERS:-32 200}
guess_seconds=${GUESS_SECONDS:-20}
baseline_seconds=${BASELINE_SECONDS:-5}
handshakes=${HANDSHAKES:-2000}
spread=${HANDSHAKE_SOURCES:-100}
password=the-right-password

command -v python3 >/dev/null || { echo "missing python3: run bash scripts/setup.sh --bench" >&2; exit 1; }
command -v openssl >/dev/null || { echo "missing openssl (for the test certificate)" >&2; exit 1; }
[[ -x $server ]] || { echo "no server binary at $server: build first" >&2; exit 1; }
# The stalled handshakes hold thousands of connections; the server takes what the hard limit
# allows, and so does the client.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/pelirow-round-two.XXXXXX)
server_pid=""
drain_pid=""
cleanup() {
    [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [[ -n $drain_pid ]] && wait "$drain_pid" 2>/dev/null
    if [[ -n ${KEEP_LOGS:-} ]]; then
        echo "logs and data kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

now_ns() { date +%s%N; }
ms_since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.0f", (b - a) / 1e6 }'; }
# shellcheck source=bench/server/lib.sh
source "$(dirname "$0")/lib.sh"
kib_mib() { awk -v k="$1" 'BEGIN { if (k == "") print "?"; else printf "%.1f MiB", k / 1024 }'; }
folder_kib() { du -sk "$1" | cut -f1; }
wal_kib() { # the size of the folder's SQLite write-ahead logs
    find "$1" -name '*-wal' -printf '%k\n' | awk '{ k += $1 } END { print k + 0 }'
}
free_kib() { df -Pk "$1" | awk 'NR == 2 { print $4 }'; }

# start_server LOG DATA-FOLDER [OPTION...]: starts the server on a loopback port and returns once
# it has logged "listening on"; sets server_pid and port. Its standard error goes through a pipe
# read here up to that line, and then on into LOG.
start_server() {
    local log=$1 data=$2 line
    shift 2
    rm -f "$work/stderr.pipe"
    mkfifo "$work/stderr.pipe"
    "$server" --listen 127.0.0.1:0 --data "$data" "$@" 2>"$work/stderr.pipe" &
    server_pid=$!
    exec {log_fd}<"$work/stderr.pipe"
    port=""
    while IFS= read -r -u "$log_fd" line; do
        printf '%s\n' "$line" >>"$log"
        if [[ $line =~ listening\ on\ https?://127\.0\.0\.1:([0-9]+)/ ]]; then
            port=${BASH_REMATCH[1]}
            break
        fi
    done
    cat <&"$log_fd" >>"$log" &
    drain_pid=$!
    exec {log_fd}<&-
    if [[ -z $port ]]; then
        echo "server did not start:" >&2
        cat "$log" >&2
        return 1
    fi
}

# stop_server NAME: SIGTERM, and waits for it to end; NAME.stop says how it ended.
stop_server() {
    local started rc=0 how
    started=$(now_ns)
    if kill -TERM "$server_pid" 2>/dev/null; then
        wait "$server_pid" || rc=$?
        how="stopped (SIGTERM) in $(ms_since "$started") ms"
        [[ $rc == 0 ]] || how+=", exit status $rc"
    else
        wait "$server_pid" || rc=$?
        how="had ended by itself, exit status $rc"
    fi
    server_pid=""
    wait "$drain_pid" || true
    drain_pid=""
    echo "$how" >"$work/$1.stop"
    echo "  server $how"
}

# odd_lines LOG: what the server said besides its request lines and its usual start and stop.
odd_lines() {
    grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} |listening on|file descriptors allowed|teacher.s password is set|: stopping$|: stopped$|: store: [0-9]+ transactions' "$1" || true
}

# attack NAME ATTACK [OPTION...]: runs round_two.py ATTACK against the running server and prints
# its report; its RESULT line goes to NAME.result ("RESULT failed=1" if it failed).
attack() {
    local name=$1 which=$2
    shift 2
    if ! python3 "$here/round_two.py" "$which" --port "$port" --pid "$server_pid" "$@" |
        tee "$work/$name.out"; then
        echo "  round_two.py $which failed" >&2
    fi
    grep '^RESULT' "$work/$name.out" >"$work/$name.result" || echo "RESULT failed=1" >"$work/$name.result"
}

echo "== 1. teacher-flood: $addresses addresses of one computer, 64 KiB to 先生, ${flood_seconds}s"
data="$work/teacher-flood-data"
mkdir -p "$data"
free_before=$(free_kib "$data")
start_server "$work/teacher-flood.log" "$data"
attack teacher-flood teacher-flood --addresses "$addresses" --seconds "$flood_seconds" \
    --connections "$flood_connections"
running_kib=$(folder_kib "$data")
running_wal_kib=$(wal_kib "$data")
free_running=$(free_kib "$data")
stop_server teacher-flood
stopped_kib=$(folder_kib "$data")
stopped_wal_kib=$(wal_kib "$data")
free_after=$(free_kib "$data")
echo "  data folder: $(kib_mib "$running_kib") running (WAL $(kib_mib "$running_wal_kib")), $(kib_mib "$stopped_kib") stopped (WAL $(kib_mib "$stopped_wal_kib"))"
echo "  free on its file system: $(kib_mib "$free_before") before, $(kib_mib "$free_running") at the end, $(kib_mib "$free_after") stopped"

echo
echo "== 2. guessers of the teacher's password, ${guess_seconds}s, and an ordinary pupil's polls"
guess_run() { # guess_run NAME GUESSERS SECONDS
    local data="$work/$1-data"
    mkdir -p "$data"
    printf '%s\n' "$password" | "$server" --data "$data" --set-teacher-password >>"$work/$1.log" 2>&1
    start_server "$work/$1.log" "$data"
    attack "$1" guessers --guessers "$2" --seconds "$3"
    stop_server "$1"
    # The sign-ins the server answered, by status: those it took in before the guessers left
    # are answered (and hashed) even so.
    awk '$4 == "POST" && $5 == "/teacher/sign-in" { n[$6]++ }
         END { for (s in n) printf "%s%sx%d", (sep++ ? "," : ""), s, n[s]; if (!sep) printf "none" }' \
        "$work/$1.log" >"$work/$1.logged"
}
echo "-- the pupil alone, ${baseline_seconds}s"
guess_run guessers-0 0 "$baseline_seconds"
for n in $guessers_runs; do
    echo "-- $n guessers"
    guess_run "guessers-$n" "$n" "$guess_seconds"
done

echo
echo "== 3. tls-idle-handshakes: $handshakes stalled TLS handshakes"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -days 2 -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.err"
tls_runs=()
for stall in silent hello; do
    for sources in 1 "$spread"; do
        name="tls-$stall-$sources"
        tls_runs+=("$name")
        echo "-- $stall, from $sources address(es)"
        start_server "$work/$name.log" "$work/$name-data" \
            --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
        attack "$name" tls-idle-handshakes --handshakes "$handshakes" --sources "$sources" \
            --stall "$stall"
        stop_server "$name"
        # What the server logged of them: its notes, by count.
        # A request line is: date, time, peer, method, target, status, bytes, duration, note.
        awk '$1 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ && NF >= 9 {
                 note = $9; for (i = 10; i <= NF; i++) note = note " " $i; n[note]++ }
             END { for (s in n) printf "%s%dx %s", (sep++ ? "; " : ""), n[s], s; if (!sep) printf "none" }' \
            "$work/$name.log" >"$work/$name.logged"
        echo "  the server logged: $(cat "$work/$name.logged")"
    done
done

line() { cat "$work/$1.result"; }
echo
echo "machine: $(nproc) cores, client on the same machine; $(basename "$server") at $server"
printf '%-40s %s\n' "measurement" "result"
r=$(line teacher-flood)
printf '%-40s %s\n' "1. teacher-flood ($addresses addr, ${flood_seconds}s)" \
    "stored $(field stored "$r") of $(field sends "$r") sends; answers $(field answers "$r"); $(field sent_mib "$r") MiB sent in $(field seconds "$r") s"
printf '%-40s %s\n' "   data folder" \
    "$(kib_mib "$running_kib") running (WAL $(kib_mib "$running_wal_kib")); $(kib_mib "$stopped_kib") after stop (WAL $(kib_mib "$stopped_wal_kib")); $(cat "$work/teacher-flood.stop")"
printf '%-40s %s\n' "   free space" \
    "$(kib_mib "$free_before") before, $(kib_mib "$free_after") after; RSS $(kib_mib "$(field rss_before_kib "$r")") -> $(kib_mib "$(field rss_after_kib "$r")") (peak $(kib_mib "$(field peak_kib "$r")"))"
guess_row() { # guess_row NAME LABEL
    local r
    r=$(line "$1")
    printf '%-40s %s\n' "$2" \
        "pupil $(field polls "$r") polls, $(field failed "$r") failed; p50 $(field p50_ms "$r") ms, p99 $(field p99_ms "$r") ms, max $(field max_ms "$r") ms"
    if [[ $(field guessers "$r") != 0 ]]; then
        printf '%-40s %s\n' "   their answers" \
            "$(field answers "$r") (median $(field answer_p50_ms "$r") ms); the server logged $(cat "$work/$1.logged"); RSS peak $(kib_mib "$(field peak_kib "$r")")"
        printf '%-40s %s\n' "   the server" "$(cat "$work/$1.stop")"
    fi
}
guess_row guessers-0 "2. no guessers (${baseline_seconds}s)"
for n in $guessers_runs; do
    guess_row "guessers-$n" "2. $n guessers (${guess_seconds}s)"
done
last_close() { [[ $1 == -1.0 || -z $1 ]] || echo ", the last $1 s after the first connect"; }
for name in "${tls_runs[@]}"; do
    r=$(line "$name")
    printf '%-40s %s\n' "3. $(field stall "$r"), $(field sources "$r") source(s) ($handshakes)" \
        "RSS $(kib_mib "$(field rss_before_kib "$r")") -> $(kib_mib "$(field rss_open_kib "$r")") open (peak $(kib_mib "$(field hwm_open_kib "$r")")); fds $(field fds_before "$r") -> $(field fds_open "$r"); $(field refused "$r") refused"
    printf '%-40s %s\n' "   closed by the server" \
        "$(field closed "$r") of $(field connected "$r") within 15 s ($(field closed_at_once "$r") within 1 s of their connect$(last_close "$(field last_close_s "$r")")); fds then $(field fds_watch "$r")"
    printf '%-40s %s\n' "   after we closed" \
        "fds back in $(field released_ms "$r") ms; RSS $(kib_mib "$(field rss_after_kib "$r")") (peak $(kib_mib "$(field hwm_after_kib "$r")")); $(cat "$work/$name.stop")"
    printf '%-40s %s\n' "   the server logged" "$(cat "$work/$name.logged")"
done
echo
echo "what the servers said besides requests:"
odd=""
for log in "$work"/*.log; do
    lines=$(odd_lines "$log" | sort | uniq -c | sort -rn | head -5)
    [[ -z $lines ]] && continue
    odd=yes
    echo "  $(basename "$log" .log):"
    sed 's/^/    /' <<<"$lines"
done
[[ -n $odd ]] || echo "  nothing"
