#!/usr/bin/env bash
# Start-up time of tarno (until its page reports booted) against a bare WebKitGTK
# window loading an empty page from a custom scheme, alternating, several runs each.
# Prints both medians and their ratio (tarno / bare).
#   bench/startup.sh [runs]         (build first: scripts/build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-9}
bin=${TARNO_BUILD:-$root/build}/bin

export NO_AT_BRIDGE=1
if [ -z "${TARNO_BENCH_INNER:-}" ]; then
  export TARNO_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# No state database: start-up resume finds nothing, as on a first start.
export TARNO_STATE_DB="$scratch/state.db"

time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One warm-up of each, not counted.
time_ms env XDG_DATA_HOME="$scratch/warm" XDG_CACHE_HOME="$scratch/warm-cache" "$bin/tarno" --exit-when-booted >/dev/null
time_ms env XDG_DATA_HOME="$scratch/warm-b" XDG_CACHE_HOME="$scratch/warm-bc" "$bin/bench_bare_window" >/dev/null

: >"$scratch/tarno.ms"
: >"$scratch/bare.ms"
for i in $(seq "$runs"); do
  time_ms env XDG_DATA_HOME="$scratch/d$i" XDG_CACHE_HOME="$scratch/c$i" "$bin/tarno" --exit-when-booted >>"$scratch/tarno.ms"
  time_ms env XDG_DATA_HOME="$scratch/bd$i" XDG_CACHE_HOME="$scratch/bc$i" "$bin/bench_bare_window" >>"$scratch/bare.ms"
done

tarno=$(median <"$scratch/tarno.ms")
bare=$(median <"$scratch/bare.ms")
echo "tarno (until booted) ms: $(tr '\n' ' ' <"$scratch/tarno.ms")"
echo "bare window (loaded) ms: $(tr '\n' ' ' <"$scratch/bare.ms")"
echo "median tarno ${tarno} ms, median bare ${bare} ms"
awk -v a="$tarno" -v b="$bare" 'BEGIN { printf "ratio %.2f\n", a / b }'
