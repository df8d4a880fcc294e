#!/usr/bin/env bash
# A 10,000-word chapter with its polished version, drawn in Compare & Edit with word
# diffs against the same columns without, in the real window.
#   bench/compare_diff.sh [rounds]          (build first: scripts/build)
# Prints the medians and their ratio; exits 1 when the ratio is above 2.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARNO_BUILD:-$root/build}
export TARNO_BIN=$build/bin/tarno
export MAKE_STATE_DB=$build/tests/e2e/make_state_db
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node "$root/bench/compare_diff.mjs" "$@"
