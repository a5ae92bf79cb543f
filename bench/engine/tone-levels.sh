#!/bin/sh
# The level of 44.1 kHz sine tones played through the engine's wav: output at
# 48 kHz, against the reference converter `sox in.wav -r 48000 out.wav`, in dB
# against the file's own level.
# Usage: bench/engine/tone-levels.sh [BUILD_DIR]
# sox is installed by `scripts/install-deps --bench`.
set -eu
build=${1:-build}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# RMS amplitude of a file from its first sound on, past the tone's start.
rms() {
    sox "$1" -n silence 1 1 0.00001 trim 0.2 1 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'
}

printf '%-8s %10s %10s\n' tone engine sox
for hz in 1000 15000 18000 19000 20000; do
    sox -n -r 44100 -c 2 -b 32 -e floating-point "$dir/in.wav" synth 1.5 sine "$hz" vol 0.5
    sox "$dir/in.wav" -r 48000 "$dir/sox.wav"
    DRELVIX_OUTPUT="wav:$dir/engine.wav" "$build/bench/engine_play_memory" "$dir/in.wav" 2 44100 \
        >/dev/null
    awk -v hz="$hz" -v ref="$(rms "$dir/in.wav")" -v e="$(rms "$dir/engine.wav")" \
        -v s="$(rms "$dir/sox.wav")" \
        'BEGIN { printf "%-8s %7.2f dB %7.2f dB\n", hz " Hz", 20 * log(e / ref) / log(10), 20 * log(s / ref) / log(10) }'
done
