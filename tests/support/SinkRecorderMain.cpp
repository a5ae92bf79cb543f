// plenx-sink-recorder SOURCE FILE: records SOURCE (a sink's monitor) of the
// server the environment names, mono 16-bit at 48000 Hz, into FILE as it
// comes, until killed; says "recording" on standard output once it records. Unlike parec it leaves
// the sink free to suspend when idle, as a level meter does: recording does not keep the sink
// awake.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFragmentBytes = kRate / 100 * 2; // 10 ms

struct Recording {
    std::FILE* file;
    pa_mainloop* loop;
    const char* source;
};

void fail(Recording& recording, const char* what) {
    std::fprintf(stderr, "plenx-sink-recorder: %s\n", what);
    pa_mainloop_quit(recording.loop, 1);
}

void takeSound(pa_stream* stream, std::size_t, void* user) {
    auto& recording = *static_cast<Recording*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
        if (bytes == 0) {
            break;
        }
        // A hole (what the server did not send) is left out, as parec does.
        if (data != nullptr) {
            std::fwrite(data, 1, bytes, recording.file);
        }
        pa_stream_drop(stream);
    }
    std::fflush(recording.file);
}

void streamState(pa_stream* stream, void* user) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        std::puts("recording");
        std::fflush(stdout);
    }
    if (!PA_STREAM_IS_GOOD(state)) {
        fail(*static_cast<Recording*>(user), "the recording stream ended");
    }
}

void contextState(pa_context* context, void* user) {
    auto& recording = *static_cast<Recording*>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        fail(recording, "the server went away");
        return;
    }
    if (state != PA_CONTEXT_READY) {
        return;
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    pa_stream* stream = pa_stream_new(context, "plenx-sink-recorder", &format, nullptr);
    pa_stream_set_read_callback(stream, takeSound, &recording);
    pa_stream_set_state_callback(stream, streamState, &recording);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(stream, recording.source, &attr, flags) < 0) {
        fail(recording, "cannot record");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plenx-sink-recorder SOURCE FILE\n");
        return 2;
    }
    Recording recording{std::fopen(argv[2], "wb"), pa_mainloop_new(), argv[1]};
    if (recording.file == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    pa_context* context =
        pa_context_new(pa_mainloop_get_api(recording.loop), "plenx-sink-recorder");
    pa_context_set_state_callback(context, contextState, &recording);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fail(recording, "no server");
        return 1;
    }
    int result = 0;
    pa_mainloop_run(recording.loop, &result);
    return result;
}
