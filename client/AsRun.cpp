/*
 * Passes the player's calls on to the engine and writes a JSON record when a play is first heard,
 * when it ends, and when a silence or stall begins or is over. PlayBuf opens a play; tick() reads
 * the output, notes the first sound, finds a play that ran out and judges silence; stopping or
 * destroying closes a play still running. These ways of ending meet in end(). Only buffer kBuffer
 * is followed. Silence is counted in output steps and a stall on the steady clock, so tick() has
 * to be called regularly.
 */
#include "client/AsRun.h"

#include "client/JsonText.h"
#include "client/PlayerState.h"
#include "platform/RegularFile.h"

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace plenx {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kLowest = -10000;
// The length of one output step: a difference of 300 steps is 3000 ms.
constexpr std::int64_t kStepMs = 10;
// An output that takes no sound for this long has stalled.
constexpr std::int64_t kStallMs = 1000;

// An empty tag counts as none. The text is copied, because libsndfile owns the pointer and it ends
// with sf_close.
std::optional<std::string> tag(SNDFILE* file, int which) {
    const char* value = sf_get_string(file, which);
    return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

std::string seconds(std::int64_t ms) {
    char out[32];
    std::snprintf(out, sizeof out, "%.2f s", static_cast<double>(ms) / 1000.0);
    return out;
}

// The whole text must be a number: "3x", " 3" and "+3" are refused, as is an empty or null value.
// std::from_chars ignores the locale, so the decimal sign is a point everywhere.
std::optional<double> parsed(const char* value) {
    const std::string_view text = value != nullptr ? value : "";
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

} // namespace

// A variable that is unset or empty keeps its default without a word; one that is set but
// unreadable or out of range keeps it too and is reported through say.
SilenceSettings
SilenceSettings::fromEnvironment(const std::function<void(const std::string&)>& say) {
    SilenceSettings settings;
    const auto read = [&say](const char* name, double& into, double low, double high,
                             const char* range) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') {
            return;
        }
        // Both limits are allowed values. A "nan" does parse, but fails the comparisons and so
        // falls back to the default.
        if (const auto number = parsed(value); number && *number >= low && *number <= high) {
            into = *number;
            return;
        }
        say(std::string(name) + " \"" + value + "\" is not " + range + ", using the default");
    };
    read("DRELVIX_SILENCE_DB", settings.levelDb, -120.0, 0.0, "a level in dBFS from -120 to 0");
    read("DRELVIX_SILENCE_SECONDS", settings.seconds, 0.01, 86400.0,
         "a number of seconds from 0.01 to 86400");
    if (const char* command = std::getenv("DRELVIX_SILENCE_COMMAND")) {
        settings.command = command;
    }
    const char* idle = std::getenv("DRELVIX_SILENCE_IDLE");
    settings.idle = idle != nullptr && std::string_view(idle) == "1";
    return settings;
}

AsRun::AsRun(const AsRunPorts& ports, SilenceSettings settings, std::string host)
    : ports_(ports), settings_(std::move(settings)), host_(std::move(host)) {}

// The player ends under a play (CLOSE, or the window closed).
AsRun::~AsRun() {
    // end() reads the monitor and the clock and writes a record, so what the ports refer to must
    // outlive this object.
    endIfPlaying("destroyed");
}

void AsRun::InitPrimary(WindowId window) {
    ports_.engine.InitPrimary(window);
}

void AsRun::SetHigh(WindowId window) {
    ports_.engine.SetHigh(window);
}

void AsRun::DestroyPrimary() {
    // The play is ended first, while the output can still be read for its last figures. Clearing
    // onAir_ then stops the idle watch until a play is heard again.
    endIfPlaying("destroyed");
    onAir_ = false;
    ports_.engine.DestroyPrimary();
}

void AsRun::CreateBuf(WindowId window, std::int32_t n, const std::string& path, std::int32_t size) {
    ports_.engine.CreateBuf(window, n, path, size);
    if (n != kBuffer) {
        return;
    }
    // Starts from the path as given, so nothing of the sound before remains. What cannot be found
    // out below stays empty, and no file error is thrown: the record is then just less full.
    sound_ = Sound{path, path, {}, {}, {}, {}};
    std::error_code error;
    const fs::path found = fs::canonical(path, error);
    if (!error) {
        // The path with its symbolic links resolved; when that fails, opened keeps the path as
        // given.
        sound_.opened = found.string();
    }
    if (const auto bytes = fs::file_size(path, error); !error) {
        sound_.size = static_cast<std::int64_t>(bytes);
    }
    if (const auto time = fs::last_write_time(path, error); !error) {
        // The epoch of file_clock is up to the library, so the time is converted to the system
        // clock before it is counted in milliseconds since 1970.
        const auto utc = std::chrono::file_clock::to_sys(time);
        sound_.modifiedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
    }
    // As the engine opens it: a FIFO or a device would hold the player's one
    // thread for ever.
    std::string reason;
    const int fd = openRegularFile(path, reason);
    if (fd < 0) {
        return;
    }
    SF_INFO info{};
    // SF_FALSE leaves the descriptor with this method: sf_close does not close it, and the close
    // below serves both when libsndfile opens the file and when it does not.
    if (SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE)) {
        sound_.title = tag(file, SF_STR_TITLE);
        sound_.artist = tag(file, SF_STR_ARTIST);
        sf_close(file);
    }
    ::close(fd);
}

void AsRun::PrepareBuf(std::int32_t n) {
    ports_.engine.PrepareBuf(n);
}

// PLAY while a play runs goes on with it, as the engine does.
void AsRun::PlayBuf(std::int32_t n, std::int32_t flags) {
    ports_.engine.PlayBuf(n, flags);
    if (n != kBuffer || play_) {
        return;
    }
    play_ = Play{};
    play_->volume.start = volume_;
    play_->balance.start = balance_;
    play_->rate.start = rate_;
    // The counters run on from play to play, so the play keeps their values at its start. With 5
    // underflows here and 7 at the end, the record says 2.
    play_->atStart = ports_.monitor.readOutput(kBuffer);
    // Quiet steps from before the play do not count towards a silence in it.
    quietFrom_ = play_->atStart.steps;
    output_ = ports_.monitor.outputName();
    if (tally_ != nullptr) {
        tally_->playStarted();
    }
}

void AsRun::StopBuf(std::int32_t n) {
    ports_.engine.StopBuf(n);
    if (n == kBuffer) {
        // fading_ is set by VolumeBuf when the volume went below the lowest before this stop.
        endIfPlaying(fading_ ? "faded out" : "stopped");
    }
}

void AsRun::DestroyBuf(std::int32_t n) {
    if (n == kBuffer) {
        // Before the engine destroys the buffer, since end() still reads its position and
        // counters.
        endIfPlaying("destroyed");
    }
    ports_.engine.DestroyBuf(n);
}

std::int32_t AsRun::IsBufInitialized(std::int32_t n) {
    return ports_.engine.IsBufInitialized(n);
}

// A volume at the lowest is the operator's silence: it is not judged, and
// the judging starts afresh when the volume comes up again.
void AsRun::VolumeBuf(std::int32_t n, std::int32_t volume) {
    ports_.engine.VolumeBuf(n, volume);
    if (n != kBuffer) {
        return;
    }
    // Needs the old volume, so it must come before setLevel overwrites volume_.
    if (volume_ <= kLowest && volume > kLowest) {
        quietFrom_ = ports_.monitor.readOutput(kBuffer).steps;
    }
    // Only a volume below the lowest marks a fade; one exactly at the lowest keeps the mark but
    // does not set it. So -10100 then -10000 is still a fade, -10000 straight from a higher volume
    // is not, and any volume above -10000 clears it.
    fading_ = volume < kLowest || (fading_ && volume == kLowest);
    setLevel(volume_, &Play::volume, volume);
}

void AsRun::BalancoBuf(std::int32_t n, std::int32_t balance) {
    ports_.engine.BalancoBuf(n, balance);
    if (n == kBuffer) {
        setLevel(balance_, &Play::balance, balance);
    }
}

void AsRun::FrequencBuf(std::int32_t n, std::int32_t rate) {
    ports_.engine.FrequencBuf(n, rate);
    if (n == kBuffer) {
        setLevel(rate_, &Play::rate, rate);
    }
}

// The buffer keeps its levels from play to play; a play notes any change.
void AsRun::setLevel(std::int32_t& now, Level Play::*level, std::int32_t value) {
    now = value;
    // The mark stays once set: a volume that goes from 0 to -600 and back to 0 still counts as
    // changed.
    if (play_ && value != ((*play_).*level).start) {
        ((*play_).*level).changed = true;
    }
}

std::int32_t AsRun::PosCurrentPlay(std::int32_t n) {
    const std::int32_t position = ports_.engine.PosCurrentPlay(n);
    // A position of -1 means that the play is over. Ticking at once records how it ended before
    // the caller goes on; a StopBuf coming first would have it recorded as "stopped".
    if (n == kBuffer && position == -1) {
        tick();
    }
    return position;
}

std::int32_t AsRun::SizeFileBuffer(std::int32_t n) {
    return ports_.engine.SizeFileBuffer(n);
}

void AsRun::SetCron(std::int32_t s) {
    ports_.engine.SetCron(s);
}

std::int32_t AsRun::GetCron(std::int32_t s) {
    return ports_.engine.GetCron(s);
}

// The order matters: the first sound is noted before the end is looked for, and the end before the
// silence, so a play that has just run out is no longer judged as one.
void AsRun::tick() {
    ports_.program.poll();
    const OutputReading reading = ports_.monitor.readOutput(kBuffer);
    const std::int64_t steadyNow = ports_.clock.steadyMs();
    // stepsMovedMs_ is when the step count was last seen to change; a count that stands still for
    // kStallMs is a stall.
    if (reading.steps != lastSteps_) {
        lastSteps_ = reading.steps;
        stepsMovedMs_ = steadyNow;
    }
    if (play_ && !play_->heard && reading.position > 0) {
        firstHeard(reading);
    }
    if (play_ && reading.position == -1) {
        // A loss of the output since the play began comes first as the reason. Otherwise a play
        // that was heard has played out, and one that ended without a sound is an error.
        end(reading.losses != play_->atStart.losses ? "output lost"
            : play_->heard                          ? "played out"
                                                    : "error");
    }
    // The last sound known at the look before, kept so that a silence that began and ended between
    // two looks is still found.
    const std::int64_t seen = seenSound_;
    seenSound_ = reading.lastSound;
    if (!watching()) {
        // While nothing is judged the starting point moves along, so a silence counts only from
        // when the watching begins.
        quietFrom_ = reading.steps;
        return;
    }
    const std::int64_t limit = std::llround(settings_.seconds * 1000);
    if (alarm_ == Alarm::None) {
        // A silence under way, or one that ended since the last look.
        const std::int64_t now = std::max(reading.lastSound, quietFrom_);
        // With a limit of 3000 ms, a last sound at step 600 and the output at step 1000, the first
        // test gives 4000 ms and raises. If sound came back at step 1001 before this look, the
        // second test gives (1001 - 1 - 600) * 10 = 4000 ms; the alarm is then raised and, further
        // down, ended in the same tick.
        const std::int64_t ended = std::max(seen, quietFrom_);
        if ((reading.steps - now) * kStepMs >= limit) {
            alarmFrom_ = now;
            raise(Alarm::Silence, reading);
        } else if (reading.soundFrom > seen && (reading.soundFrom - 1 - ended) * kStepMs >= limit) {
            alarmFrom_ = ended;
            raise(Alarm::Silence, reading);
        } else if (reading.nowhere || steadyNow - stepsMovedMs_ >= kStallMs) {
            // Moved to a sink that plays nowhere, the output takes sound as
            // ever and none is heard: stalled from the move on.
            alarmMs_ = reading.nowhere ? steadyNow : stepsMovedMs_;
            // A stalled output takes no steps, so the silence above cannot grow to its limit; this
            // case is measured on the clock instead. Its start is the last movement, so the second
            // it took to notice is part of its length.
            raise(Alarm::Stall, reading);
        }
    }
    // The first step with sound again ends a silence.
    if (alarm_ == Alarm::Silence && reading.lastSound > alarmFrom_) {
        over("back", (reading.soundFrom - 1 - alarmFrom_) * kStepMs, reading);
    } else if (alarm_ == Alarm::Stall && !reading.nowhere && steadyNow == stepsMovedMs_) {
        // The two times are equal only in a tick that saw the steps move, so that tick ends the
        // stall.
        over("back", steadyNow - alarmMs_, reading);
    }
}

// Judged while a play is heard at a volume above the lowest, or with
// DRELVIX_SILENCE_IDLE from the first play heard until the output closes.
bool AsRun::watching() const {
    return (settings_.idle && onAir_) || (play_ && play_->heard && volume_ > kLowest);
}

void AsRun::firstHeard(const OutputReading& reading) {
    Play& play = *play_;
    play.heard = true;
    onAir_ = true;
    // Dated back by what has already played: a position of 150 ms means that the sound began 150
    // ms ago. heardStep goes back in the same way, from step 5000 to 4985, so the heard time
    // counts from the true start.
    play.heardUtcMs = ports_.clock.utcMs() - reading.position;
    play.heardStep = reading.steps - reading.position / kStepMs;
    char gain[32];
    // The gain is kept in hundredths of a decibel: -350 is written as -3.50.
    std::snprintf(gain, sizeof gain, "%.2f", reading.gainCentiDb / 100.0);
    write(play.heardUtcMs,
          json::field("event", "\"start\"") + "," +
              json::field("time", json::time(play.heardUtcMs)) + "," + identity() + "," +
              json::field("rate", play.rate.start > 0 ? std::to_string(play.rate.start) : "null") +
              "," + json::field("volume", std::to_string(play.volume.start)) + "," +
              json::field("balance", std::to_string(play.balance.start)) + "," +
              json::field("loudness_gain_db", gain));
}

void AsRun::endIfPlaying(const char* how) {
    if (play_) {
        end(how);
    }
}

// Needs a play in play_; tick() and endIfPlaying() check that first.
void AsRun::end(const char* how) {
    const OutputReading reading = ports_.monitor.readOutput(kBuffer);
    // A play that ends before any tick noticed its sound still gets its start record ahead of its
    // end record.
    if (!play_->heard && reading.position > 0) {
        firstHeard(reading);
    }
    // An alarm closes with its play, except with the idle watch, where it goes on until sound is
    // back.
    if (alarm_ != Alarm::None && !settings_.idle) {
        const std::int64_t length = alarm_ == Alarm::Silence
                                        ? (reading.steps - alarmFrom_) * kStepMs
                                        : ports_.clock.steadyMs() - alarmMs_;
        over("over", length, reading);
    }
    // Copied only now, because over() adds the length of the alarm to silenceMs. play_ is then
    // empty, so the play cannot be ended twice.
    const Play play = *play_;
    play_.reset();
    if (tally_ != nullptr) {
        tally_->playEnded(how);
    }
    // Counted in steps and not on the clock: from step 4985 to 5300 is 3150 ms. A play never heard
    // has 0, and its end is dated now.
    const std::int64_t heardMs = play.heard ? (reading.steps - play.heardStep) * kStepMs : 0;
    const std::int64_t started = play.heard ? play.heardUtcMs : ports_.clock.utcMs();
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    write(started + heardMs,
          json::field("event", "\"end\"") + "," +
              json::field("time", json::time(started + heardMs)) + "," + identity() + "," +
              json::field("started", play.heard ? json::time(started) : "null") + "," +
              json::field("ended", json::time(started + heardMs)) + "," +
              json::field("heard_ms", std::to_string(heardMs)) + "," +
              json::field("how", json::text(how)) + "," +
              json::field("rate_changed", flag(play.rate.changed)) + "," +
              json::field("volume_changed", flag(play.volume.changed)) + "," +
              json::field("balance_changed", flag(play.balance.changed)) + "," +
              json::field("underflows",
                          std::to_string(reading.underflows - play.atStart.underflows)) +
              "," + json::field("silences", std::to_string(play.silences)) + "," +
              json::field("silence_ms", std::to_string(play.silenceMs)));
}

// The caller sets alarmFrom_ for a silence or alarmMs_ for a stall first, since the message works
// out the length from it.
void AsRun::raise(Alarm kind, const OutputReading& reading) {
    alarm_ = kind;
    // Asked again, as the output may have changed since the play began; the records that follow
    // carry this name.
    output_ = ports_.monitor.outputName();
    if (tally_ != nullptr) {
        tally_->alarmRaised(kind == Alarm::Stall);
    }
    if (play_) {
        // Counts stalls as well as silences.
        ++play_->silences;
    }
    const std::string what =
        kind == Alarm::Silence ? "below " + std::to_string(std::lround(settings_.levelDb)) +
                                     " dBFS for " + seconds((reading.steps - alarmFrom_) * kStepMs)
        : reading.nowhere
            ? "the output " + output_ + " was moved to a sink that plays nowhere (stalled)"
            : "the output " + output_ + " took no sound for " +
                  seconds(ports_.clock.steadyMs() - alarmMs_) + " (stalled)";
    const std::string where =
        play_ ? "\"" + sound_.named + "\" at " + seconds(reading.position) : std::string("no play");
    ports_.say("Client: silence on air, " + where + ": " + what);
    const char* event = kind == Alarm::Silence ? "silence" : "stall";
    write(ports_.clock.utcMs(),
          json::field("event", json::text(event)) + "," +
              json::field("time", json::time(ports_.clock.utcMs())) + "," + identity() + "," +
              json::field("position_ms", play_ ? std::to_string(reading.position) : "null"));
    if (!settings_.command.empty()) {
        // The last value is the configured limit here, and the measured length when over() runs
        // the command.
        ports_.program.run(event, play_ ? sound_.named : "", settings_.seconds);
    }
}

void AsRun::over(const char* event, std::int64_t lengthMs, const OutputReading& reading) {
    alarm_ = Alarm::None;
    if (tally_ != nullptr) {
        tally_->alarmOver();
    }
    if (play_) {
        // Reaches the end record as silence_ms. When end() calls this, the play is still in play_,
        // so a silence that lasts to its end is counted.
        play_->silenceMs += lengthMs;
    }
    const std::string where =
        play_ ? "\"" + sound_.named + "\" at " + seconds(reading.position) : std::string("no play");
    ports_.say(std::string("Client: ") +
               (std::string_view(event) == "back" ? "sound back on air, "
                                                  : "silence over with the play, ") +
               where + ", after " + seconds(lengthMs) + " of silence");
    write(ports_.clock.utcMs(), json::field("event", json::text(event)) + "," +
                                    json::field("time", json::time(ports_.clock.utcMs())) + "," +
                                    identity() + "," +
                                    json::field("silence_ms", std::to_string(lengthMs)));
    if (!settings_.command.empty()) {
        ports_.program.run(event, play_ ? sound_.named : "",
                           static_cast<double>(lengthMs) / 1000.0);
    }
}

std::string AsRun::identity() const {
    // Before a sound is loaded the file fields are null and not empty strings.
    const bool any = !sound_.named.empty() || sound_.size;
    return json::field("file", any ? json::text(sound_.named) : "null") + "," +
           json::field("opened", any ? json::text(sound_.opened) : "null") + "," +
           json::field("size", json::number(sound_.size)) + "," +
           json::field("modified", sound_.modifiedMs ? json::time(*sound_.modifiedMs) : "null") +
           "," + json::field("title", json::optionalText(sound_.title)) + "," +
           json::field("artist", json::optionalText(sound_.artist)) + "," +
           json::field("isrc", "null") + "," + json::field("output", json::text(output_)) + "," +
           json::field("host", json::text(host_)) + "," +
           json::field("console", json::text(console_));
}

// The fields must already be valid JSON, joined by commas; only the braces are added here. The
// time goes to the writer separately, and for a start it lies a little in the past.
void AsRun::write(std::int64_t utcMs, const std::string& fields) {
    ports_.writer.write(utcMs, "{" + fields + "}");
}

} // namespace plenx
