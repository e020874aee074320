#!/usr/bin/env bash
# Checks that the server's manual page names the same options as `pelirow-server --help`.
#   scripts/check-manual.sh [SERVER [MANUAL]]
# (defaults: build/server/pelirow-server and docs/man/pelirow-server.8.md)
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-build/server/pelirow-server}
manual=${2:-docs/man/pelirow-server.8.md}

# Options in --help: every --name that the text mentions.
help_options=$("$server" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
# Options in the manual: the --name of each entry under OPTIONS (written **\--name**).
manual_options=$(sed -n '/^# OPTIONS/,/^# /p' "$manual" | grep -oE -- '^\*\*\\--[a-z][a-z0-9-]*' |
    sed 's/^\*\*\\//' | sort -u)
if [[ -z $help_options || -z $manual_options ]]; then
    echo "check-manual: found no options in --help or in $manual" >&2
    exit 1
fi
if ! diff <(echo "$help_options") <(echo "$manual_options") >/dev/null; then
    echo "check-manual: the options of $manual differ from pelirow-server --help" >&2
    echo "(< only in --help, > only in the manual)" >&2
    diff <(echo "$help_options") <(echo "$manual_options") | grep '^[<>]' >&2
    exit 1
fi
echo "check-manual: $(echo "$manual_options" | wc -l) options agree"
