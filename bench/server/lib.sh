# Pieces the server's benchmark scripts share; sourced, not run.

# A loopback port nothing listens on (nginx and haproxy cannot be told to pick one themselves),
# below the range the kernel gives the load's own connections.
free_port() {
    local port
    for port in $(shuf -i 20000-32767 -n 50); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free loopback port found" >&2
    return 1
}

# server_port LOG [WHAT]: waits for "WHAT on http://127.0.0.1:PORT/" (WHAT: listening, the
# default, or metrics) in the server's log LOG and prints PORT.
server_port() {
    local log=$1 what=${2:-listening} port
    for _ in $(seq 100); do
        if port=$(grep -o "$what on http://127\.0\.0\.1:[0-9]*" "$log" | grep -o '[0-9]*$'); then
            echo "$port"
            return 0
        fi
        sleep 0.1
    done
    echo "server did not start:" >&2
    cat "$log" >&2
    return 1
}

field() { # field NAME RESULT-LINE
    sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"
}

# Requests per second of a wrk script's RESULT line.
rate() { awk -v r="$(field requests "$1")" -v s="$(field seconds "$1")" 'BEGIN { printf "%.0f", r / s }'; }

# row LABEL RESULT-LINE: one line of a table of loads; table_head prints its head.
table_head() {
    printf '%-40s %10s %8s %8s %8s %8s %7s\n' "" "per second" "p50 ms" "p90 ms" "p99 ms" "max ms" "errors"
}
row() {
    printf '%-40s %10s %8s %8s %8s %8s %7s\n' "$1" "$(rate "$2")" "$(field p50_ms "$2")" \
        "$(field p90_ms "$2")" "$(field p99_ms "$2")" "$(field max_ms "$2")" \
        "$(( $(field errors "$2") + $(field non200 "$2") ))"
}
