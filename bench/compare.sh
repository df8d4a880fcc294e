#!/usr/bin/env bash
# The comparison of a 187-chapter book handed to the page against a static fetch of the
# same bytes, in the real window.
#   bench/compare.sh [rounds]          (build first: scripts/build)
# Prints the medians and their ratio; exits 1 when the ratio is above 2.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARNO_BUILD:-$root/build}
export TARNO_BIN=$build/bin/tarno
export BENCH_COMPARE_BOOK=$build/bin/bench_compare_book
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node "$root/bench/compare.mjs" "$@"
