#!/usr/bin/env bash
# Installs from Debian's archive what building Pelirow needs. debian/control is the one list:
# its Build-Depends are what the packages build with, and what the rest of the work adds is
# listed there too, under build profiles of this project's own that a package build never
# turns on:
#   --run     pkg.pelirow.run    running the program from the tree (Xvfb, the Japanese font)
#   --tests   pkg.pelirow.tests  the test command: clang for the fuzzer, ccache, the package
#                                build in a chroot (mmdebstrap), the package check's tools, promtool
#                                (Debian's prometheus) for the metrics and alert rules,
#                                slapd and ldap-utils for the directory sign-in's own directory,
#                                AT-SPI with D-Bus for the screen reader's test, haproxy for
#                                the load balancer's, PostgreSQL for the shared store's, and
#                                stress-ng for stress-check.sh
#   --bench   pkg.pelirow.bench  the benchmarks
# With --tests it also installs, from the npm registry with npm's lock file, axe-core, which the
# real-browser tests run on every page of the server (tests/a11y).
# As root, or as a user who may sudo. Nothing is installed when everything is there already,
# so a second run costs a second.
set -euo pipefail
cd "$(dirname "$0")/.."

profiles=()
for option in "$@"; do
    case $option in
    --run | --tests | --bench) profiles+=("pkg.pelirow.${option#--}") ;;
    *)
        echo "setup: unknown option $option (--run, --tests, --bench)" >&2
        exit 2
        ;;
    esac
done
profile_list=$(IFS=,; echo "${profiles[*]}")

# npm's packages of the tests, exactly as locked; again only when the lock changed.
install_npm_packages() {
    [[ ,$profile_list, == *,pkg.pelirow.tests,* ]] || return 0
    local lock=tests/a11y/package-lock.json stamp=tests/a11y/node_modules/.installed-lock
    cmp -s "$lock" "$stamp" 2>/dev/null && return 0
    echo "setup: installing tests/a11y's npm packages (npm ci)"
    npm ci --prefix tests/a11y --no-audit --no-fund --loglevel=error
    cp "$lock" "$stamp"
}

if command -v dpkg-checkbuilddeps >/dev/null &&
    dpkg-checkbuilddeps ${profile_list:+-P "$profile_list"} debian/control 2>/dev/null; then
    install_npm_packages
    exit 0
fi
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
echo "setup: installing debian/control's Build-Depends${profile_list:+ with $profile_list}"
# Some of these tools come with a service (prometheus, nginx, slapd): they are installed for
# their programs, and no service is started on the machine by installing them.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq --no-install-recommends \
    ${profile_list:+-P "$profile_list"} ./
install_npm_packages
