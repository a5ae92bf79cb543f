#!/bin/sh
# Peak resident memory of a process playing a 60-minute WAV against one playing
# a 10-second WAV, both long enough for the ring to wrap several times.
# Usage: bench/engine/peak-memory.sh [BUILD_DIR]
set -eu
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$build/bin/plenx-gensound" long "$dir/short.wav" 10
"$build/bin/plenx-gensound" long "$dir/hour.wav" 3600

export DRELVIX_OUTPUT=null
short=$("$build/bench/engine_play_memory" "$dir/short.wav" 8)
hour=$("$build/bench/engine_play_memory" "$dir/hour.wav" 8)
echo "peak RSS, 10 s WAV:   $short KiB"
echo "peak RSS, 60 min WAV: $hour KiB"
awk -v a="$hour" -v b="$short" 'BEGIN { printf "ratio 60 min / 10 s: %.3f\n", a / b }'
