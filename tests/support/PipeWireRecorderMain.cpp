// plenx-pipewire-recorder SINK FILE [keep]: records what PipeWire's SINK plays,
// mono 16-bit at 48000 Hz, into FILE as it comes, until killed; says
// "recording" on standard output once it records. A native stream in real
// time, as the sink's own graph runs: a recorder that took the sound through
// pipewire-pulse would be one more late node in that graph, and so would one
// that wrote the file on the graph's thread (a write may wait for the disk):
// the main loop writes what the real-time thread hands over. Its links are
// passive, leaving the sink free to suspend, unless "keep" is given: then it
// keeps the sink running, as a silent stream would.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/ringbuffer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;
// Four seconds of sound between the two threads, a power of two.
constexpr std::uint32_t kRingBytes = 1u << 19;

struct Recording {
    std::FILE* file;
    pw_main_loop* loop;
    pw_stream* stream = nullptr;
    spa_source* written = nullptr;
    spa_ringbuffer ring{};
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kRingBytes);
    bool said = false;
};

// The graph's thread: into the ring, and the main loop told.
void takeSound(void* user) {
    auto& recording = *static_cast<Recording*>(user);
    pw_buffer* buffer = pw_stream_dequeue_buffer(recording.stream);
    if (buffer == nullptr) {
        return;
    }
    const spa_data& data = buffer->buffer->datas[0];
    if (data.data != nullptr && data.chunk->size > 0) {
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        std::uint32_t index = 0;
        const std::int32_t filled = spa_ringbuffer_get_write_index(&recording.ring, &index);
        if (filled >= 0 && static_cast<std::uint32_t>(filled) + size <= kRingBytes) {
            spa_ringbuffer_write_data(&recording.ring, recording.bytes.data(), kRingBytes,
                                      index & (kRingBytes - 1),
                                      static_cast<const std::uint8_t*>(data.data) + offset, size);
            spa_ringbuffer_write_update(&recording.ring, index + size);
        } else {
            std::fprintf(stderr, "plenx-pipewire-recorder: the file fell behind\n");
        }
        pw_loop_signal_event(pw_main_loop_get_loop(recording.loop), recording.written);
    }
    pw_stream_queue_buffer(recording.stream, buffer);
}

// The main loop: what the ring holds, into the file.
void writeOut(void* user, std::uint64_t) {
    auto& recording = *static_cast<Recording*>(user);
    std::uint32_t index = 0;
    const std::int32_t filled = spa_ringbuffer_get_read_index(&recording.ring, &index);
    if (filled <= 0) {
        return;
    }
    const auto size = static_cast<std::uint32_t>(filled);
    const std::uint32_t at = index & (kRingBytes - 1);
    const std::uint32_t first = std::min(size, kRingBytes - at);
    std::fwrite(recording.bytes.data() + at, 1, first, recording.file);
    std::fwrite(recording.bytes.data(), 1, size - first, recording.file);
    std::fflush(recording.file);
    spa_ringbuffer_read_update(&recording.ring, index + size);
}

void stateChanged(void* user, pw_stream_state, pw_stream_state state, const char* error) {
    auto& recording = *static_cast<Recording*>(user);
    // Linked: a passive stream on a suspended sink waits there for sound.
    if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) &&
        !recording.said) {
        recording.said = true;
        std::puts("recording");
        std::fflush(stdout);
    }
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        std::fprintf(stderr, "plenx-pipewire-recorder: %s\n",
                     error != nullptr ? error : "the recording stream ended");
        pw_main_loop_quit(recording.loop);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "keep") != 0)) {
        std::fprintf(stderr, "usage: plenx-pipewire-recorder SINK FILE [keep]\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Recording recording{std::fopen(argv[2], "wb"), pw_main_loop_new(nullptr)};
    if (recording.file == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    spa_ringbuffer_init(&recording.ring);
    recording.written =
        pw_loop_add_event(pw_main_loop_get_loop(recording.loop), writeOut, &recording);
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = stateChanged;
    events.process = takeSound;
    const bool keep = argc == 4;
    // A long cycle of its own: the graph's quantum stays the player's.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_STREAM_CAPTURE_SINK,
        "true", PW_KEY_TARGET_OBJECT, argv[1], PW_KEY_NODE_PASSIVE, keep ? "false" : "true",
        PW_KEY_NODE_LATENCY, "2048/48000", PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
    recording.stream = pw_stream_new_simple(pw_main_loop_get_loop(recording.loop),
                                            "plenx-pipewire-recorder", props, &events, &recording);
    std::uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = kRate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (recording.stream == nullptr ||
        pw_stream_connect(recording.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "plenx-pipewire-recorder: cannot record\n");
        return 1;
    }
    pw_main_loop_run(recording.loop);
    return 1;
}
