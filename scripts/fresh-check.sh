#!/usr/bin/env bash
# Runs the README's two commands as a new user would, each on a fresh Debian 12 system of its
# own: a bookworm made with mmdebstrap (the "important" variant, this machine's apt sources),
# with /proc, /sys, /dev and /dev/shm mounted and this checkout copied in (the files git
# tracks or would track, uncommitted changes included). As root.
#
#   tests  bash scripts/test-all.sh
#   run    bash scripts/run-room.sh, until the program's first poll reaches the server (its
#          POST in run/server.log); then it is stopped
#
# Prints each step's time, and which step failed with the end of its log. The logs stay in
# build-fresh/; a step's system is removed after it passed and kept after a failure.
#   PELIROW_FRESH_STEPS  the steps to run (default "tests run")
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
[[ $(id -u) -eq 0 ]] || { echo "fresh-check: run it as root" >&2; exit 1; }
command -v mmdebstrap >/dev/null || bash scripts/setup.sh --tests

work=$checkout/build-fresh
system=$work/root
steps=${PELIROW_FRESH_STEPS:-tests run}
rm -rf --one-file-system "$work"
mkdir -p "$work"
summary=$work/summary.txt
: >"$summary"
report() { echo "fresh-check: $*" | tee -a "$summary"; }
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

started=$SECONDS
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s $f ]] && grep -qE '^[[:space:]]*(deb|Types:)' "$f" && sources+=("$f")
done
((${#sources[@]})) || sources=(http://deb.debian.org/debian)
tarball=$work/bookworm.tar
if ! mmdebstrap --quiet --variant=important --mode=root --format=tar bookworm "$tarball" "${sources[@]}" \
    >"$work/system.log" 2>&1; then
    tail -n 40 "$work/system.log"
    report "FAILED: making the fresh system"
    exit 1
fi
report "fresh Debian 12 system made in $(minutes $((SECONDS - started)))"

# A fresh system with the checkout in /root/pelirow.
make_system() {
    rm -rf --one-file-system "$system"
    mkdir -p "$system"
    tar -C "$system" -xpf "$tarball"
    cp /etc/resolv.conf "$system/etc/resolv.conf" 2>/dev/null || true
    # A network that inspects TLS with a CA of its own (this machine's NODE_EXTRA_CA_CERTS) is
    # this machine's, not Debian's: the fresh system trusts it too, for npm.
    if [[ -s ${NODE_EXTRA_CA_CERTS:-} ]]; then
        cp "$NODE_EXTRA_CA_CERTS" "$system/etc/network-extra-ca.crt"
    fi
    mkdir -p "$system/root/pelirow"
    git -C "$checkout" ls-files -z --cached --others --exclude-standard |
        tar -C "$checkout" --null --ignore-failed-read -T - -cf - 2>/dev/null |
        tar -C "$system/root/pelirow" -xf -
}

# Runs a command in the fresh system, in a mount namespace of its own that takes its mounts
# with it when it ends. Every process execs the next, so a subshell that calls this becomes the
# command itself. Call it in a subshell.
in_system() {
    exec unshare --mount --propagation private bash -euc '
        system=$1
        shift
        mount -t proc proc "$system/proc"
        mount -t sysfs -o ro sysfs "$system/sys"
        mount --rbind /dev "$system/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$system/dev/shm"
        exec chroot "$system" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM=dumb /bin/bash -c "
                if [[ -s /etc/network-extra-ca.crt ]]; then
                    export NODE_EXTRA_CA_CERTS=/etc/network-extra-ca.crt
                fi
                cd /root/pelirow && $*"
    ' in_system "$system" "$@"
}

failed() {
    local step=$1 log=$2
    echo "---- the end of $log"
    tail -n 200 "$log"
    report "FAILED at step '$step' (the system stays in $system)"
    exit 1
}

for step in $steps; do
    log=$work/$step.log
    make_system
    started=$SECONDS
    case $step in
    run)
        # The main command runs until its window is closed: it passes once the program's first
        # poll reached the server, which shows that everything was installed, built and started.
        server_log=$system/root/pelirow/run/server.log
        (in_system "exec bash scripts/run-room.sh") >"$log" 2>&1 &
        pid=$!
        until grep -q ' POST /webmail/webmail.php 200 ' "$server_log" 2>/dev/null; do
            kill -0 "$pid" 2>/dev/null || failed "$step" "$log"
            if ((SECONDS - started > 90 * 60)); then
                kill -TERM "$pid" 2>/dev/null || true
                failed "$step" "$log"
            fi
            sleep 5
        done
        # run-room.sh stops the program and the server on SIGTERM.
        kill -TERM "$pid"
        wait "$pid" || true
        ;;
    tests)
        (in_system "exec bash scripts/test-all.sh") >"$log" 2>&1 || failed "$step" "$log"
        ;;
    *)
        report "unknown step $step (run, tests)"
        exit 2
        ;;
    esac
    report "step '$step' passed in $(minutes $((SECONDS - started)))"
    rm -rf --one-file-system "$system"
done
rm -f "$tarball"
report "passed; logs in $work"
