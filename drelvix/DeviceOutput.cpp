/*
 * Opens the default output through PortAudio, whose callback then pulls stereo float frames from
 * the mixer. If start fails, open drops the half-built object and its destructor undoes what was
 * done so far. The stream holds a pointer to target_, so the object must stay at one address and
 * outlive the stream.
 */
#include "drelvix/DeviceOutput.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <mutex>
#include <portaudio.h>

namespace drelvix {

namespace {

// At 48000 Hz this asks for a callback about every 5.3 ms.
constexpr unsigned long kFramesPerBuffer = 256;
constexpr double kMinLatency = 0.02;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// ALSA and JACK report every device they probe and fail on to standard error;
// the engine says once what matters instead.
void silenceSoundLibraries() {
    // The handlers are process-wide, so one setting is enough; it must come before Pa_Initialize,
    // which does the probing.
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quietAlsa);
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

int mixCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* user) {
    // Runs on PortAudio's own thread, where a slow render is heard as a gap.
    const auto* target = static_cast<const DeviceOutput::Target*>(user);
    target->mixer->render(static_cast<float*>(output), frames, target->rate);
    return paContinue;
}

} // namespace

std::unique_ptr<DeviceOutput> DeviceOutput::open(Mixer& mixer, std::string& reason) {
    silenceSoundLibraries();
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        reason = Pa_GetErrorText(error);
        return nullptr;
    }
    // Created only after Pa_Initialize has succeeded, because the destructor calls Pa_Terminate
    // and the two must pair up.
    std::unique_ptr<DeviceOutput> output(new DeviceOutput(mixer));
    if (!output->start(reason)) {
        return nullptr;
    }
    return output;
}

bool DeviceOutput::start(std::string& reason) {
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (info == nullptr) {
        reason = "no default output device";
        return false;
    }
    // Set before the stream starts, as the callback reads it without a lock.
    target_.rate = info->defaultSampleRate;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 2;
    params.sampleFormat = paFloat32;
    // A device offering 0.008 s is asked for 0.02 s; one offering 0.035 s keeps its own value.
    params.suggestedLatency = std::max(info->defaultLowOutputLatency, kMinLatency);
    PaError error = Pa_OpenStream(&stream_, nullptr, &params, target_.rate, kFramesPerBuffer,
                                  paNoFlag, mixCallback, &target_);
    if (error == paNoError) {
        error = Pa_StartStream(stream_);
    }
    if (error != paNoError) {
        reason = Pa_GetErrorText(error);
        return false;
    }
    return true;
}

bool DeviceOutput::active() const {
    // PortAudio returns a negative number for an error, which counts as inactive here.
    return Pa_IsStreamActive(stream_) == 1;
}

DeviceOutput::~DeviceOutput() {
    // Null when start gave up before a stream was opened.
    if (stream_ != nullptr) {
        // Abort drops the sound still queued, where Pa_StopStream would play it out first.
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
    Pa_Terminate();
}

} // namespace drelvix
