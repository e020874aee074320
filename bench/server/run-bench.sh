#!/usr/bin/env bash
# Load benchmark of pelirow-server, run by hand (not by ctest), on loopback only.
#
#   bash scripts/setup.sh --bench && bash scripts/build.sh
#   bash bench/server/run-bench.sh [path/to/pelirow-server]
#
# 1. pelirow-server with PUPILS fixed addresses: CONNECTIONS keep-alive connections poll the mail
#    page as fast as they can for DURATION seconds (wrk, poll.lua), while SENDERS connections send
#    mail among the same addresses, each waiting DELAY_MS between sends (send.lua).
#    Meanwhile a teacher's board (with pupils' lesson records on it) refreshes every second, five
#    times as often as the page itself asks. Before the load starts, IDLE (20000; 0 for none)
#    further keep-alive connections each make one ordinary poll (as pc001, pc002, ... in turn, so
#    that the page stays the same) and then stay open and idle for the whole run (idle.py).
# 2. nginx serving a static copy of the same page (same size, same POST requests) on another
#    loopback port, with the same poll load.
# 3. The metrics' cost: the same polls against a fresh server without --metrics-listen and with it,
#    its metrics page fetched every second meanwhile (fifteen times as often as Prometheus
#    asks by default), taking turns METRICS_ROUNDS (2) times each.
# Reports polls per second and latency percentiles of both; the server's RSS (VmRSS) before the
# idle connections opened, with them open (and so the memory per idle connection), and at the end
# of the load; how many idle connections the server had closed by then. The server's keep-alive
# wait is longer than the run. Every process it starts, it stops.
#
# The idle connections need as many descriptors in the server, and in the load generator's
# processes: the script raises its limit of open files to the hard limit (ulimit -Hn); idle.py
# shares the connections among processes when one may not hold them all, and the server takes the
# hard limit as well. When the hard limit leaves the server too few descriptors for IDLE and the
# load, the script says so and holds fewer idle connections.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:-${PELIROW_SERVER:-$root/build/server/pelirow-server}}
connections=${CONNECTIONS:-200}
threads=${THREADS:-2}
duration=${DURATION:-15}
pupils=${PUPILS:-200}
senders=${SENDERS:-4}
delay_ms=${DELAY_MS:-50}
idle=${IDLE:-20000}
export PUPILS=$pupils DELAY_MS=$delay_ms

for tool in wrk nginx curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run bash scripts/setup.sh --bench" >&2; exit 1; }
done
[[ -x $server ]] || { echo "no server binary at $server: build first" >&2; exit 1; }
if ((idle > 0)); then
    command -v python3 >/dev/null || { echo "missing python3: run bash scripts/setup.sh --bench" >&2; exit 1; }
fi
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/pelirow-bench.XXXXXX)
chmod 755 "$work"
server_pid=""
nginx_pid=""
idle_pid=""
cleanup() {
    [[ -n $idle_pid ]] && kill -TERM "$idle_pid" 2>/dev/null && wait "$idle_pid" 2>/dev/null
    [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=bench/server/lib.sh
source "$here/lib.sh"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }

for i in $(seq 1 "$pupils"); do printf 'pc%03d\n' "$i"; done >"$work/addresses.txt"

echo "== pelirow-server: $connections connections polling, $senders sending every ${delay_ms} ms, ${duration}s, a teacher's board refreshing"
printf 'bench teacher password\n' | "$server" --data "$work/data" --set-teacher-password >/dev/null
# Every connection comes from 127.0.0.1: a server that caps the connections of one network
# address must take them all.
server_options=(--max-new-addresses 100000)
if "$server" --help 2>&1 | grep -q -- --max-connections-per-address; then
    server_options+=(--max-connections-per-address "$((idle + connections + senders + 64))")
fi
"$server" --listen 127.0.0.1:0 --data "$work/data" --addresses "$work/addresses.txt" \
    "${server_options[@]}" 2>"$work/server.log" &
server_pid=$!
port=$(server_port "$work/server.log")
url="http://127.0.0.1:$port/webmail/webmail.php"
base="http://127.0.0.1:$port"

# Thirty computers take the lesson, each with the cookie the mail page gives it and a name of its
# own (the polls below come from no such computer, and a name belongs to its computer's cookie);
# then the teacher signs in and keeps the board open.
for i in $(seq 1 30); do
    jar="$work/pc$i.cookies"
    curl -s -o /dev/null -c "$jar" "$url"
    curl -s -o /dev/null -b "$jar" --data "own=lesson$(printf %02d "$i")&to=&subject=&body=&MailSend=x" "$url"
    curl -s -o /dev/null -b "$jar" "$base/lesson/offer.html"
    curl -s -o /dev/null -b "$jar" "$base/lesson/send_spam_mail.html"
    curl -s -o /dev/null -b "$jar" --data "own=lesson$(printf %02d "$i")&to=spam_Mail&subject=register&body=please&MailSend=x" "$url"
done
curl -s -o /dev/null -c "$work/teacher.cookies" --data 'password=bench+teacher+password' \
    "$base/teacher/sign-in"

# The idle connections, opened before the load and held to its end.
idle_note=""
rss_before_idle=$(rss_kib)
if ((idle > 0)); then
    # What the server may still open: its limit, less what it holds, the load's connections and
    # a few for the board, the static copy and the store.
    server_limit=$(awk '/^Max open files/ { print $4 }' "/proc/$server_pid/limits")
    server_room=$((server_limit - $(ls "/proc/$server_pid/fd" | wc -l) - connections - senders - 32))
    if ((idle > server_room)); then
        idle_note="the hard limit of open files is $(ulimit -Hn) (ulimit -Hn): the server can hold $server_room idle connections besides the load, not $idle"
        echo "note: $idle_note" >&2
        idle=$server_room
    fi
    echo "== opening $idle idle keep-alive connections"
    coproc IDLE_HOLDER { python3 "$here/idle.py" --port "$port" --connections "$idle" --addresses "$pupils"; }
    idle_pid=$IDLE_HOLDER_PID
    # Copies of the coprocess's pipes, which stay usable however it ends.
    exec {idle_out}<&"${IDLE_HOLDER[0]}" {idle_in}>&"${IDLE_HOLDER[1]}"
    read -r -u "$idle_out" idle_ready || { echo "idle.py ended early" >&2; exit 1; }
    rss_idle=$(rss_kib)
fi
(
    refreshed=0
    failed=0
    notice="not sent"
    end=$((SECONDS + duration))
    halfway=$((SECONDS + duration / 2))
    while ((SECONDS < end)); do
        code=$(curl -s -o /dev/null -w '%{http_code}' -b "$work/teacher.cookies" \
            "$base/teacher/board?room=&part=1")
        if [[ $code == 200 ]]; then refreshed=$((refreshed + 1)); else failed=$((failed + 1)); fi
        # Halfway, the teacher sends a notice to every address of the room.
        if [[ $notice == "not sent" ]] && ((SECONDS >= halfway)); then
            token=$(curl -s -b "$work/teacher.cookies" "$base/teacher/" |
                grep -o 'name="token" value="[0-9a-f]*"' | head -1 | grep -o '[0-9a-f]\{16,\}')
            notice=$(curl -s -o /dev/null -w '%{http_code} in %{time_total} s' \
                -b "$work/teacher.cookies" --data "room=&to=&subject=notice&body=to+everyone&token=$token" \
                "$base/teacher/notice")
        fi
        sleep 1
    done
    echo "board refreshes: $refreshed answered, $failed refused or failed; a notice to the room's $pupils addresses halfway: $notice" >"$work/board.out"
) &
board_pid=$!

wrk -t1 -c"$senders" -d"$((duration + 1))s" -s "$here/send.lua" "$url" >"$work/send.out" &
send_pid=$!
wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 2s -s "$here/poll.lua" "$url" \
    >"$work/poll.out"
wait "$send_pid"
wait "$board_pid"
rss_end=$(rss_kib)
if [[ -n $idle_pid ]]; then
    echo count >&"$idle_in"
    read -r -u "$idle_out" idle_result || idle_result=""
    wait "$idle_pid" || true
    idle_pid=""
fi

# A static copy of the page as a poll returns it, for nginx.
mkdir -p "$work/static/webmail"
curl -s -o "$work/static/webmail/webmail.php" \
    --data 'own=pc001&to=&subject=&body=&token=&MailSend=x' "$url"
page_bytes=$(stat -c %s "$work/static/webmail/webmail.php")
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""

poll=$(grep '^RESULT' "$work/poll.out")
send=$(grep '^RESULT' "$work/send.out")
log_lines=$(grep -c ' /webmail/webmail.php ' "$work/server.log" || true)

echo "== nginx: the same page as a static file, the same poll load"
nginx_port=$(free_port)
start_nginx "$work" "$nginx_port"
nginx_pid=$!
wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 2s -s "$here/poll.lua" \
    "http://127.0.0.1:$nginx_port/webmail/webmail.php" >"$work/nginx.out"
nginx_result=$(grep '^RESULT' "$work/nginx.out")
kill -QUIT "$nginx_pid"
wait "$nginx_pid" || true
nginx_pid=""

echo
echo "machine: $(nproc) cores; load generator on the same machine; page ${page_bytes} bytes, ${pupils} addresses"
table_head
row "pelirow-server polls" "$poll"
row "pelirow-server sends (durable)" "$send"
row "nginx static copy, same polls" "$nginx_result"
echo "mails listed to pollers: $(field listed "$poll"); request log lines: $log_lines"
# The group commit: transactions, the jobs in them (sends, confirmations, pages that list mail).
grep -o 'store: [0-9]* transactions.*' "$work/server.log" || true
cat "$work/board.out"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
if [[ -n ${idle_ready:-} ]]; then
    opened=$(field opened "$idle_ready")
    echo "idle keep-alive connections: $opened opened ($(field failed "$idle_ready") failed) in" \
        "$(field seconds "$idle_ready") s; at the end of the load, $(field held_s "$idle_result") s" \
        "after the first opened: $(field open "$idle_result") open, $(field closed "$idle_result")" \
        "closed by the server"
    per_connection=$(awk -v a="$rss_before_idle" -v b="$rss_idle" -v n="$opened" \
        'BEGIN { if (n > 0) printf "%.0f", (b - a) * 1024 / n; else print "-" }')
    echo "server RSS: $(mib "$rss_before_idle") before the idle connections, $(mib "$rss_idle") with" \
        "them open ($per_connection bytes per idle connection), $(mib "$rss_end") at the end of the load"
    [[ -z $idle_note ]] || echo "note: $idle_note"
else
    echo "server RSS at the end of the load: $(mib "$rss_end") (no idle connections)"
fi

metrics_rounds=${METRICS_ROUNDS:-2}
echo
echo "== metrics off and on: $connections connections polling for ${duration}s, $metrics_rounds rounds each"
metrics_run() { # metrics_run off|on ROUND: prints the poll load's RESULT line and the scrapes
    local name="metrics-$1-$2" options=()
    [[ $1 == on ]] && options=(--metrics-listen 127.0.0.1:0)
    "$server" --listen 127.0.0.1:0 --data "$work/$name" --addresses "$work/addresses.txt" \
        "${server_options[@]}" "${options[@]}" 2>"$work/$name.log" &
    server_pid=$!
    local poll_port scraper="" scrapes=0
    poll_port=$(server_port "$work/$name.log")
    if [[ $1 == on ]]; then
        local metrics_url
        metrics_url="http://127.0.0.1:$(server_port "$work/$name.log" metrics)/metrics"
        # One keep-alive connection asking once a second, as Prometheus does (a curl started
        # every second would cost the machine more than the page).
        local urls=()
        for _ in $(seq $((duration + 5))); do urls+=("$metrics_url"); done
        curl -s --rate 1/s -w '%{stderr}%{http_code}\n' "${urls[@]}" >/dev/null \
            2>"$work/$name.scrapes" &
        scraper=$!
    fi
    wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 2s -s "$here/poll.lua" \
        "http://127.0.0.1:$poll_port/webmail/webmail.php" >"$work/$name.out"
    if [[ -n $scraper ]]; then
        kill "$scraper" && wait "$scraper" 2>/dev/null || true
        scrapes=$(grep -c '^200$' "$work/$name.scrapes" || true)
    fi
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=""
    echo "$(grep '^RESULT' "$work/$name.out") scrapes=$scrapes"
}
printf '%-34s %10s %8s %8s %8s %8s %7s\n' "" "per second" "p50 ms" "p90 ms" "p99 ms" "max ms" "errors"
for round in $(seq "$metrics_rounds"); do
    for state in off on; do
        result=$(metrics_run "$state" "$round")
        label="metrics $state, round $round"
        [[ $state == on ]] && label+=" ($(field scrapes "$result") scrapes)"
        row "$label" "$result"
    done
done
