#!/usr/bin/env bash
# Checks the packages in dist/ (made by scripts/package.sh) on this machine, as root:
# lintian finds no error; the desktop entries and the AppStream file validate; the systemd
# unit passes systemd-analyze; the packages install; the installed pelirow-server starts on a
# loopback port with a temporary data folder and the shipped addresses file, and sets a
# teacher's password; remove keeps the configuration, purge removes it and never touches
# /var/lib/pelirow. It leaves the packages removed (purged). Exits non-zero on a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$PWD/dist

fail() {
    echo "check-packages: FAILED: $*" >&2
    exit 1
}
step() { echo "== $*"; }

[[ $(id -u) -eq 0 ]] || fail "run it as root (it installs and purges the packages)"
debs=("$dist"/pelirow_*.deb "$dist"/pelirow-server_*.deb "$dist"/pelirow-autostart_*.deb)
for deb in "${debs[@]}"; do
    [[ -f $deb ]] || fail "no $deb; run scripts/package.sh first"
done

# lintian, the validators, systemd-analyze, man, curl and Xvfb are in debian/control's list for
# the tests.
bash scripts/setup.sh --tests

work=$(mktemp -d)
server_pid=""
client_pid=""
cleanup() {
    [[ -z $client_pid ]] || kill -TERM -- -"$client_pid" 2>/dev/null || true
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid"
        wait "$server_pid" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step "lintian"
lintian --allow-root --fail-on error --info "${debs[@]}" | tee "$work/lintian.txt" ||
    fail "lintian reports an error"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

step "install"
# The packages replace whatever version is installed, and the check starts from none.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pelirow-autostart pelirow pelirow-server \
    >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install"; }
for f in /usr/bin/pelirow /usr/bin/pelirow-server /usr/sbin/pelirow-server-set-password \
    /etc/pelirow/url.txt /etc/pelirow/addresses /etc/default/pelirow-server \
    /lib/systemd/system/pelirow-server.service /etc/xdg/autostart/pelirow-autostart.desktop \
    /usr/share/applications/pelirow.desktop /usr/share/icons/hicolor/64x64/apps/pelirow.png \
    /usr/share/metainfo/io.github.pelirow.Pelirow.metainfo.xml \
    /usr/share/man/man1/pelirow.1.gz /usr/share/man/man8/pelirow-server.8.gz \
    /usr/share/man/man8/pelirow-server-set-password.8.gz \
    /usr/share/pelirow-server/monitoring/pelirow-alerts.yml \
    /usr/share/pelirow-server/monitoring/pelirow-dashboard.json \
    /usr/share/pelirow-server/monitoring/prometheus-scrape.yml; do
    [[ -e $f ]] || fail "$f is not installed"
done
promtool check rules /usr/share/pelirow-server/monitoring/pelirow-alerts.yml >/dev/null ||
    fail "promtool check rules: the installed alert rules"
promtool check config /usr/share/pelirow-server/monitoring/prometheus-scrape.yml >/dev/null ||
    fail "promtool check config: the installed scrape job"
[[ $(head -n 1 /etc/pelirow/url.txt) == http://127.0.0.1:8080/index.php ]] ||
    fail "/etc/pelirow/url.txt does not start with the example start page"

step "desktop entries and AppStream"
desktop-file-validate /usr/share/applications/pelirow.desktop || fail "desktop-file-validate pelirow.desktop"
desktop-file-validate /etc/xdg/autostart/pelirow-autostart.desktop ||
    fail "desktop-file-validate pelirow-autostart.desktop"
appstreamcli validate --no-net /usr/share/metainfo/io.github.pelirow.Pelirow.metainfo.xml ||
    fail "appstreamcli validate"

step "manual pages"
for page in pelirow pelirow-server pelirow-server-set-password; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l /usr/share/man/man*/$page.[18].gz 2>&1 >/dev/null) ||
        fail "man $page"
    [[ -z $out ]] || { echo "$out"; fail "man $page warns"; }
done
# The installed manual names every option of the installed server.
manual_text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l /usr/share/man/man8/pelirow-server.8.gz 2>/dev/null)
for option in $(/usr/bin/pelirow-server --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" <<<"$manual_text" || fail "pelirow-server(8) does not name $option"
done

step "systemd unit"
systemd-analyze verify /lib/systemd/system/pelirow-server.service || fail "systemd-analyze verify"
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
    systemd-analyze security --offline=yes --no-pager /lib/systemd/system/pelirow-server.service \
        >"$work/security.txt" || true
    grep -i "overall exposure" "$work/security.txt" || echo "(no exposure figure)"
fi

# Starts the installed server on a loopback port with data folder $1 and addresses file $2; sets
# server_pid and address (HOST:PORT) once it says where it listens.
start_server() {
    rm -f "$work/log"
    mkfifo "$work/log"
    /usr/bin/pelirow-server --listen 127.0.0.1:0 --data "$1" --addresses "$2" 2>"$work/log" &
    server_pid=$!
    exec 3<"$work/log"
    address=""
    while IFS= read -r -t 30 -u 3 line; do
        echo "  $line"
        if [[ $line =~ listening\ on\ http://([^/]*)/ ]]; then
            address=${BASH_REMATCH[1]}
            break
        fi
    done
    [[ -n $address ]] || fail "pelirow-server did not say where it listens within 30 seconds"
    # The log goes on into a file while it runs and stops.
    cat <&3 >"$work/server.log" &
}

# Waits up to 90 s for a line of the running server's log that matches $1.
wait_for_log() {
    grep -q -m 1 -E -- "$1" < <(timeout 90 tail -n +1 -f "$work/server.log") ||
        fail "the server's log never showed: $1"
}

# SIGTERM stops it cleanly (status 0).
stop_server() {
    kill -TERM "$server_pid"
    local status=0
    wait "$server_pid" || status=$?
    server_pid=""
    exec 3<&-
    [[ $status -eq 0 ]] || fail "pelirow-server exited with $status on SIGTERM"
}

step "the installed server"
data=$work/data
start_server "$data" /etc/pelirow/addresses
stop_server
[[ -f $data/pelirow.db ]] || fail "pelirow-server made no $data/pelirow.db"
echo "pelirow-server listened on $address and stopped"

step "the installed server on the data of the release before"
# Written by the release before (tests/server/data/v3): pc02 has a mail a page listed and
# nobody confirmed, room2's pc09 one never listed. Each comes once after the upgrade.
mkdir "$work/upgrade"
install -m 600 tests/server/data/v3/pelirow.db "$work/upgrade/pelirow.db"
# And the teacher's password of the release before accounts, which becomes admin's.
install -m 600 tests/server/data/v6/teacher-password "$work/upgrade/teacher-password"
printf '[room2]\n' >"$work/rooms"
start_server "$work/upgrade" "$work/rooms"
token_of() { grep -o 'name="token" value="[0-9a-f]*"' | grep -o '[0-9a-f]\{32\}'; }
for pupil in "/ pc02 まだ届いていない" "/room2/ pc09 room two"; do
    read -r prefix own subject <<<"$pupil"
    url="http://$address${prefix}webmail/webmail.php"
    token=$(curl -s "$url" | token_of)
    page=$(curl -s --data "own=$own&to=&subject=&body=&token=$token" "$url")
    [[ $page == *"$subject"* ]] || fail "$own did not get its mail after the upgrade"
    token=$(token_of <<<"$page")
    page=$(curl -s --data "own=$own&to=&subject=&body=&token=$token" "$url")
    [[ $page != *"$subject"* ]] || fail "$own got its mail twice after the upgrade"
done
status=$(curl -s -o /dev/null -w '%{http_code}' --data 'name=admin&password=Vanha-salasana-6' \
    "http://$address/teacher/sign-in")
[[ $status == 303 ]] || fail "admin did not sign in with the release before's password ($status)"
stop_server
echo "the folder of the release before was migrated; each mail came once; admin signed in"

step "the installed program, started from its menu entry, under Xvfb"
# As a school would: /etc/pelirow/url.txt names the server's start page; the program is started
# the way the menu entry starts it (its Exec, in its Path). It shows the start page, then the
# mail screen, whose first poll puts the computer's name on the room's list.
start_server "$work/client-data" /etc/pelirow/addresses
printf 'http://%s/index.php\n' "$address" >/etc/pelirow/url.txt
entry=/usr/share/applications/pelirow.desktop
command=$(sed -n 's/^Exec=//p' "$entry")
folder=$(sed -n 's/^Path=//p' "$entry")
[[ -n $command && -d $folder ]] || fail "$entry has no Exec or no Path"
# Chromium's sandbox refuses root, which runs this check; a pupil's account needs no such switch.
setsid env QTWEBENGINE_DISABLE_SANDBOX=1 \
    bash -c "cd '$folder' && exec xvfb-run -a -s '-screen 0 1024x768x24' $command" \
    >"$work/client.log" 2>&1 &
client_pid=$!
wait_for_log ' GET /index.php 200 '
wait_for_log ' POST /webmail/webmail.php 200 '
name=$(hostname)
name=${name:0:15}
list=$(curl -s "http://$address/webmail/webmail.php")
kill -TERM -- -"$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
client_pid=""
[[ $list == *"$name#c#"* ]] || { cat "$work/client.log"; fail "the program's poll did not put $name on the list"; }
stop_server
echo "the program showed the start page, then the mail screen, and polled as $name"

printf '%s\n' 'a-long-password' | /usr/bin/pelirow-server --data "$data" --set-teacher-password ||
    fail "--set-teacher-password"
[[ $(stat -c %a "$data/teachers") == 600 ]] || fail "teachers is not 0600"
if [[ -d /run/systemd/system ]]; then
    printf '%s\n' 'a-long-password' | pelirow-server-set-password || fail "pelirow-server-set-password"
    [[ $(stat -L -c %a /var/lib/pelirow/teachers) == 600 ]] ||
        fail "/var/lib/pelirow/teachers is not 0600"
    [[ $(stat -L -c %U /var/lib/pelirow/teachers) == pelirow-server ||
        $(stat -L -c %u /var/lib/pelirow/teachers) -ge 61184 ]] ||
        fail "/var/lib/pelirow/teachers does not belong to the service's user"
    echo "pelirow-server-set-password wrote /var/lib/pelirow/teachers"
else
    if pelirow-server-set-password </dev/null 2>"$work/setpw.txt"; then
        fail "pelirow-server-set-password succeeded without systemd"
    fi
    echo "systemd is not running here: pelirow-server-set-password refuses, as it should:"
    sed 's/^/  /' "$work/setpw.txt"
fi

step "upgrade"
# The same packages under a later version stand for the next release: an upgrade keeps what the
# school changed in /etc and the service's data.
mkdir -p "$work/next" "$work/state-before"
echo 'PELIROW_OPTIONS="--listen 0.0.0.0:8080 --keep-days 30"' >>/etc/default/pelirow-server
echo '[3A]' >>/etc/pelirow/addresses
mkdir -p /var/lib/pelirow
made_state_for_upgrade=""
[[ -e /var/lib/pelirow/.check-upgrade ]] || made_state_for_upgrade=yes
echo "mail" >/var/lib/pelirow/.check-upgrade
next=()
for deb in "${debs[@]}"; do
    unpacked=$work/next/$(basename "$deb" .deb)
    dpkg-deb -R "$deb" "$unpacked"
    sed -i 's/^Version: \(.*\)$/Version: \1+next/' "$unpacked/DEBIAN/control"
    dpkg-deb -b -Zxz "$unpacked" "$unpacked+next.deb" >/dev/null
    next+=("$unpacked+next.deb")
done
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${next[@]}" >"$work/upgrade.log" 2>&1 ||
    { cat "$work/upgrade.log"; fail "apt-get install of the next version"; }
[[ $(dpkg-query -W -f='${Version}' pelirow-server) == *+next ]] || fail "pelirow-server was not upgraded"
grep -q -- '--keep-days 30' /etc/default/pelirow-server || fail "the upgrade lost /etc/default/pelirow-server"
grep -q '^\[3A\]' /etc/pelirow/addresses || fail "the upgrade lost /etc/pelirow/addresses"
[[ $(cat /var/lib/pelirow/.check-upgrade) == mail ]] || fail "the upgrade touched /var/lib/pelirow"
rm -f /var/lib/pelirow/.check-upgrade
[[ -z $made_state_for_upgrade ]] || rmdir /var/lib/pelirow 2>/dev/null || true
echo "upgraded to the next version; the settings in /etc and the data in /var/lib/pelirow stayed"

step "remove and purge"
# Stands for the service's data, which a purge must leave.
made_state=""
if [[ ! -e /var/lib/pelirow ]]; then
    mkdir -p /var/lib/pelirow
    made_state=yes
fi
marker=/var/lib/pelirow/.check-packages-$$
: >"$marker"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq pelirow-autostart pelirow pelirow-server \
    >/dev/null || fail "apt-get remove"
[[ ! -e /usr/bin/pelirow && ! -e /usr/bin/pelirow-server ]] || fail "remove left the programs"
[[ -f /etc/pelirow/url.txt && -f /etc/pelirow/addresses && -f /etc/default/pelirow-server ]] ||
    fail "remove took the configuration files"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq pelirow-autostart pelirow pelirow-server \
    >/dev/null || fail "apt-get purge"
[[ ! -e /etc/pelirow/url.txt && ! -e /etc/pelirow/addresses && ! -e /etc/default/pelirow-server ]] ||
    fail "purge left configuration files"
[[ ! -e /etc/xdg/autostart/pelirow-autostart.desktop ]] || fail "purge left the autostart entry"
[[ -f $marker ]] || fail "purge touched /var/lib/pelirow"
rm -f "$marker"
[[ -z $made_state ]] || rmdir /var/lib/pelirow
echo "check-packages: all passed"
