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

# start_nginx WORK PORT: nginx in the background (its pid in $!) on loopback PORT, serving
# WORK/static as the mail page answers (POST as GET; any room's path as the root room's), its
# files in WORK; returns once it answers.
start_nginx() {
    local work=$1 port=$2
    cat >"$work/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log $work/nginx-access.log;
    keepalive_requests 10000000;
    keepalive_timeout 60s;
    types { }
    default_type "text/html; charset=utf-8";
    server {
        listen 127.0.0.1:$port;
        root $work/static;
        rewrite ^/r[0-9]+/(.*)$ /\$1 last;
        error_page 405 =200 \$uri;
    }
}
EOF
    nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 &
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$port/webmail/webmail.php" && return 0
        sleep 0.1
    done
}
