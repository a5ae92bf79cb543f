/*
 * Plays the mixer's sound through a PortAudio output stream. Opening initializes PortAudio, picks
 * a device, takes over its default rate and starts the stream; from then on the callback runs feed
 * for each block, which mixes, meters and counts the frames. The caller's side compares that
 * atomic count with a threshold set at the start to tell whether sound has got through. Every
 * successful Pa_Initialize is paired with one Pa_Terminate, by Library for a listing and by the
 * destructor for an open output.
 */
#include "drelvix/output/DeviceOutput.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <mutex>
#include <portaudio.h>

namespace drelvix {

namespace {

constexpr double kMaxDefaultLatency = 0.02;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// ALSA and JACK report every device they probe and fail on to standard error;
// the engine says once what matters instead.
void silenceSoundLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quietAlsa);
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

// PortAudio for as long as it lives.
class Library {
public:
    // The comma operator puts the quiet handlers in place before Pa_Initialize, which does the
    // probing.
    Library() : error_((silenceSoundLibraries(), Pa_Initialize())) {}
    ~Library() {
        if (error_ == paNoError) {
            Pa_Terminate();
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    PaError error() const { return error_; }

private:
    PaError error_;
};

// Takes the first exact match and passes over devices without output channels. A negative device
// count, PortAudio's error, skips the loop and ends in paNoDevice.
PaDeviceIndex findOutput(const std::string& name) {
    if (name.empty()) {
        return Pa_GetDefaultOutputDevice();
    }
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info->maxOutputChannels > 0 && name == info->name) {
            return i;
        }
    }
    return paNoDevice;
}

int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags flags, void* user) {
    static_cast<DeviceOutput*>(user)->feed(static_cast<float*>(output), frames,
                                           (flags & paOutputUnderflow) != 0);
    return paContinue;
}

} // namespace

void DeviceOutput::feed(float* out, unsigned long frames, bool underflow) {
    // Comes first so that denormals are already flushed when the mixer renders; the meter then
    // reads the finished block.
    target_.feeder->note();
    if (underflow) {
        underflows_.fetch_add(1, std::memory_order_relaxed);
    }
    target_.mixer->render(out, frames, target_.rate);
    target_.meter->measure(out, frames, target_.rate);
    rendered_.fetch_add(frames, std::memory_order_relaxed);
}

std::vector<std::string> DeviceOutput::names() {
    const Library library;
    std::vector<std::string> out;
    if (library.error() != paNoError) {
        return out;
    }
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info->maxOutputChannels > 0) {
            // Copies the name, which belongs to PortAudio and may not outlast the library.
            out.emplace_back(info->name);
        }
    }
    return out;
}

std::unique_ptr<DeviceOutput> DeviceOutput::open(const StreamTarget& target,
                                                 const std::string& name, int latencyMs,
                                                 std::string& reason) {
    silenceSoundLibraries();
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        reason = Pa_GetErrorText(error);
        return nullptr;
    }
    // From here on the object's destructor gives back the initialization, also when start fails.
    std::unique_ptr<DeviceOutput> output(new DeviceOutput(target));
    if (!output->start(name, latencyMs, reason)) {
        return nullptr;
    }
    return output;
}

bool DeviceOutput::start(const std::string& name, int latencyMs, std::string& reason) {
    const PaDeviceIndex device = findOutput(name);
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr) {
        reason = name.empty() ? "no default output device" : "no output \"" + name + "\"";
        return false;
    }
    // Must be set before the stream starts, because the callback reads it without a lock.
    target_.rate = info->defaultSampleRate;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 2;
    params.sampleFormat = paFloat32;
    // PortAudio's low estimate leaves gaps through ALSA's pulse plugin on a
    // busy machine; its robust one holds.
    params.suggestedLatency = latencyMs > 0
                                  ? latencyMs / 1000.0
                                  : std::min(info->defaultHighOutputLatency, kMaxDefaultLatency);
    // Taken before the stream opens, so that comparing afterwards shows which threads are new.
    const std::vector<pid_t> before = FeederThread::processThreads();
    PaError error = Pa_OpenStream(&stream_, nullptr, &params, target_.rate,
                                  paFramesPerBufferUnspecified, paNoFlag, callback, this);
    if (error == paNoError) {
        // The stream fills the device's buffer before it starts; once the
        // device has taken that much again, it plays what it is given.
        const PaStreamInfo* stream = Pa_GetStreamInfo(stream_);
        // With 0.02 s at 48000 Hz this is 1920 + 1 = 1921 frames; the added one keeps playing()
        // false before the first block even if the latency is zero.
        playingAfter_ = static_cast<std::uint64_t>(2 * stream->outputLatency * target_.rate) + 1;
        error = Pa_StartStream(stream_);
    }
    if (error != paNoError) {
        reason = Pa_GetErrorText(error);
        return false;
    }
    // The threads the stream started, but the callback's, which notes itself.
    std::vector<pid_t> helpers;
    for (const pid_t thread : FeederThread::processThreads()) {
        if (std::find(before.begin(), before.end(), thread) == before.end()) {
            helpers.push_back(thread);
        }
    }
    target_.feeder->noteHelpers(helpers);
    return true;
}

bool DeviceOutput::playing() const {
    return rendered_.load(std::memory_order_relaxed) >= playingAfter_;
}

bool DeviceOutput::active() const {
    // PortAudio's errors are negative, so they count as inactive too.
    return Pa_IsStreamActive(stream_) == 1;
}

DeviceOutput::~DeviceOutput() {
    if (stream_ != nullptr) {
        // Drops the queued sound instead of playing it out. The stream has to be closed before the
        // object goes, since its callback holds a pointer to it.
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
    Pa_Terminate();
}

} // namespace drelvix
