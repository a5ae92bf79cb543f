#!/bin/sh
# Loudness measurement against ffmpeg's ebur128 filter (true peak on), file by
# file: integrated loudness and true peak side by side with their differences,
# then the time each takes on one processor (both pinned to the same one, the
# engine's measuring tool with no cache to find, ffmpeg with one thread).
# Then how long a first PREPARE of a 5-minute file takes through libdrelvix:
# normalisation off, on with the file not yet measured, on with it measured.
# Usage: bench/engine/loudness.sh [BUILD_DIR] [RUNS]
# ffmpeg is installed by `scripts/install-deps --bench`.
set -eu
build=${1:-build}
runs=${2:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
tool="$build/bin/drelvix-loudness"
prepare="$build/bench/engine_prepare_time"
cpu=$(($(nproc) - 1))

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/install-deps --bench)"; exit 1; }

# The test files: program-like material (pink noise and tones, their level
# moving) at 48 kHz as WAV and FLAC, a 44.1 kHz mono version, the demo's
# stepped tones and sweep, a quiet tone with full-scale clicks, and full-band
# white noise, the hardest case for a true-peak interpolator.
gen() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
pink() { echo "anoisesrc=c=pink:r=$1:a=0.2:d=$2:seed=$3"; }
tones='0.25*sin(2*PI*220*t)*(0.6+0.35*sin(t/4))|0.25*sin(2*PI*330*t)*(0.6+0.35*sin(t/5))'
gen -f lavfi -i "$(pink 48000 300 1)" -f lavfi -i "$(pink 48000 300 2)" \
    -f lavfi -i "aevalsrc=$tones:s=48000:d=300" -filter_complex \
    "[0][1]join=inputs=2:channel_layout=stereo,volume='0.55+0.45*sin(t/7)':eval=frame[n];[n][2]amix=inputs=2:normalize=0" \
    -c:a pcm_s16le "$dir/music-48k-300s.wav"
gen -i "$dir/music-48k-300s.wav" -c:a flac "$dir/music-48k-300s.flac"
gen -i "$dir/music-48k-300s.wav" -t 120 -ac 1 -ar 44100 -c:a pcm_s16le "$dir/mono-44k-120s.wav"
"$build/bin/plenx-gensound" long "$dir/tones-44k-300s.wav" >/dev/null
"$build/bin/plenx-gensound" sweep "$dir/sweep-44k-10s.wav" >/dev/null
gen -f lavfi -i "aevalsrc=0.03*sin(2*PI*997*t)+0.9*eq(mod(n\,12000)\,0)|0.03*sin(2*PI*997*t):s=48000:d=60" \
    -c:a pcm_f32le "$dir/clicks-48k-60s.wav"
gen -f lavfi -i "aevalsrc=0.5*(random(0)-0.5)|0.5*(random(1)-0.5):s=48000:d=60" \
    -c:a pcm_s16le "$dir/whitenoise-48k-60s.wav"

# seconds FILE: wall and processor seconds of a command, on one processor.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$dir/time" taskset -c "$cpu" "$@" >"$dir/out" 2>"$dir/err"
    awk '{ printf "%6.2f %6.2f", $1, $2 + $3 }' "$dir/time"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "measurement, one processor (cpu $cpu); ours: drelvix-loudness, ffmpeg: ebur128=peak=true"
printf '%-24s %9s %9s %6s %9s %9s %6s %13s %13s %6s\n' file "I ours" "I ffmpeg" dI \
    "TP ours" "TP ffmpeg" dTP "ours wall/cpu" "ffm wall/cpu" "ratio"
for f in "$dir"/*.wav "$dir"/*.flac; do
    name=$(basename "$f")
    dual=false
    case $name in mono*) dual=true ;; esac
    # No cache folder: every run measures.
    ours=$(XDG_CACHE_HOME=/dev/null/none timed "$tool" "$f")
    read -r iOurs _ _ _ _ tpOurs _ <"$dir/out"
    theirs=$(timed ffmpeg -nostdin -hide_banner -nostats -threads 1 -filter_threads 1 -i "$f" \
        -af "ebur128=peak=true:dualmono=$dual" -f null -)
    ffmpeg -nostdin -hide_banner -loglevel error -i "$f" \
        -af "ebur128=peak=true:dualmono=$dual:metadata=1,ametadata=mode=print:file=$dir/meta" -f null -
    iTheirs=$(grep '^lavfi.r128.I=' "$dir/meta" | tail -1 | cut -d= -f2)
    tpTheirs=$(grep '^lavfi.r128.true_peak=' "$dir/meta" | tail -1 | cut -d= -f2)
    awk -v n="$name" -v io="$iOurs" -v it="$iTheirs" -v po="$tpOurs" -v pt="$tpTheirs" \
        -v o="$ours" -v t="$theirs" 'BEGIN {
            pt = 20 * log(pt) / log(10); split(o, a, " "); split(t, b, " ")
            printf "%-24s %9.2f %9.2f %+6.2f %9.2f %9.2f %+6.2f %6.2f/%6.2f %6.2f/%6.2f %6.2f\n",
                n, io, it, io - it, po, pt, po - pt, a[1], a[2], b[1], b[2], b[2] / a[2] }'
done
echo "(ratio: ffmpeg's processor time over ours; TP ffmpeg from its linear figure to 3 places)"

# median of RUNS first PREPAREs, in milliseconds, with a given setting and cache.
median_prepare() {
    i=0
    : >"$dir/prepares"
    while [ "$i" -lt "$runs" ]; do
        [ "$2" = empty ] && rm -rf "$dir/cache"
        XDG_CACHE_HOME="$dir/cache" DRELVIX_OUTPUT=null DRELVIX_LOUDNESS="$1" \
            "$prepare" "$3" >>"$dir/prepares"
        i=$((i + 1))
    done
    sort -n "$dir/prepares" | awk '{ v[NR] = $1 } END { printf "%8.1f ms (%s runs, %.1f to %.1f)", v[int((NR + 1) / 2)], NR, v[1], v[NR] }'
}

echo
echo "first PREPARE until IsBufInitialized, median of $runs, $(nproc) processors"
for f in "$dir/tones-44k-300s.wav" "$dir/music-48k-300s.wav" "$dir/music-48k-300s.flac"; do
    echo "$(basename "$f")"
    echo "  off:               $(median_prepare '' empty "$f")"
    echo "  on, not measured:  $(median_prepare -23 empty "$f")"
    echo "  on, measured:      $(median_prepare -23 kept "$f")"
done
echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
