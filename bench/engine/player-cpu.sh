#!/bin/sh
# CPU of one process playing a 44.1 kHz stereo WAV through libdrelvix, against
# mpv playing the same file to the same output. Both play at once and are
# sampled over the same windows, so that other load on the machine hits both.
#   null:  DRELVIX_OUTPUT=null (48 kHz) against mpv --ao=null converting to 48 kHz
#   pulse: a private PulseAudio server with a 48 kHz null sink; the engine
#          reaches it through its own libpulse output at 48 kHz, mpv through its
#          pulse output, made to convert to 48 kHz as well
# Each window also gives the wake-ups per second of each process and thread.
# Usage: bench/engine/player-cpu.sh [BUILD_DIR] [WINDOW_SECONDS] [WINDOWS]
# mpv is installed by `scripts/install-deps --bench`.
set -eu
build=${1:-build}
window=${2:-20}
windows=${3:-3}
dir=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${PULSE_RUNTIME_PATH:-}" ]; then pulseaudio --kill 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

if ! command -v mpv >/dev/null; then
    echo "mpv is not installed (scripts/install-deps --bench): measuring this engine alone"
fi
"$build/bin/plenx-gensound" long "$dir/sound.wav" 600 >/dev/null

# Nanoseconds on a processor that the threads of a process have had so far,
# as the scheduler counts them: exact, where the clock-tick counts of
# /proc/PID/stat only sample which task a tick happens to find running.
cputime() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f\n", sum }'
}

# Each thread of a process: id, name and the times it has gone to sleep and
# been woken again (voluntary context switches) so far.
switches() {
    for t in /proc/"$1"/task/*; do
        printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" \
            "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")"
    done 2>/dev/null
}

# wakeups WHO BEFORE AFTER: wake-ups per second over the window, all threads
# and each thread that had any.
wakeups() {
    awk -v who="$1" -v w="$window" 'NR == FNR { was[$1] = $3; next }
        { d = $3 - was[$1]; sum += d; if (d > 0) list = list sprintf(" %s[%s] %.1f", $2, $1, d / w) }
        END { printf "        %s wake-ups: %.1f/s (%s )\n", who, sum / w, list }' "$2" "$3"
}

# measure NAME ENGINE_PID [MPV_PID]: prints one line per window, then the
# wake-ups per second of each.
measure() {
    sleep 3 # past start-up
    if [ "$1" = pulse ]; then
        echo "streams on the server (engine and mpv):"
        pactl list sink-inputs | grep -E 'application.name|float32|s16' || true
    fi
    i=1
    while [ "$i" -le "$windows" ]; do
        switches "$2" >"$dir/engine.0"
        [ -z "${3:-}" ] || switches "$3" >"$dir/mpv.0"
        e0=$(cputime "$2")
        m0=${3:+$(cputime "$3")}
        sleep "$window"
        e1=$(cputime "$2")
        m1=${3:+$(cputime "$3")}
        switches "$2" >"$dir/engine.1"
        [ -z "${3:-}" ] || switches "$3" >"$dir/mpv.1"
        load=$(cut -d' ' -f1 /proc/loadavg)
        if [ -n "${3:-}" ]; then
            awk -v n="$1" -v i="$i" -v e=$((e1 - e0)) -v m=$((m1 - m0)) -v w="$window" \
                -v l="$load" 'BEGIN { printf "%-6s window %d: engine %5.2f %%  mpv %5.2f %%  (load %s)\n", n, i, 1e-7 * e / w, 1e-7 * m / w, l }'
        else
            awk -v n="$1" -v i="$i" -v e=$((e1 - e0)) -v w="$window" -v l="$load" \
                'BEGIN { printf "%-6s window %d: engine %5.2f %%  (load %s)\n", n, i, 1e-7 * e / w, l }'
        fi
        wakeups engine "$dir/engine.0" "$dir/engine.1"
        [ -z "${3:-}" ] || wakeups mpv "$dir/mpv.0" "$dir/mpv.1"
        i=$((i + 1))
    done
}

# run NAME MPV_ARGS...: plays both at once, measures, ends both.
run() {
    name=$1
    shift
    seconds=$((3 + window * windows + 5))
    "$build/bench/engine_play_memory" "$dir/sound.wav" "$seconds" 44100 >/dev/null &
    engine=$!
    mpv_pid=""
    if command -v mpv >/dev/null; then
        mpv --no-config --no-video --really-quiet --no-terminal "$@" "$dir/sound.wav" &
        mpv_pid=$!
    fi
    pids="$engine $mpv_pid"
    measure "$name" "$engine" ${mpv_pid:+"$mpv_pid"}
    kill "$engine" ${mpv_pid:+"$mpv_pid"} 2>/dev/null || true
    wait 2>/dev/null || true
    pids=""
}

DRELVIX_OUTPUT=null run null --ao=null --audio-samplerate=48000

if ! command -v pulseaudio >/dev/null; then
    echo "pulseaudio is not installed: no pulse measurement"
    exit 0
fi
export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run/pulse"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$dir/.asoundrc"
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=out rate=48000" 2>/dev/null
for _ in 1 2 3 4 5 6 7 8 9 10; do
    pactl info >/dev/null 2>&1 && break
    sleep 0.5
done
# The engine's stream runs at 48 kHz; mpv is made to send the same.
DRELVIX_OUTPUT=default run pulse --ao=pulse --audio-samplerate=48000
