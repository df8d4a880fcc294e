#!/usr/bin/env bash
# Command round trip from the page against a static asset fetch, in the real window.
#   bench/ipc.sh [calls]          (build first: scripts/build)
# Prints the medians and their ratio; exits 1 when the ratio is above 1.5.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TARNO_BIN=${TARNO_BUILD:-$root/build}/bin/tarno
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node "$root/bench/ipc.mjs" "$@"
