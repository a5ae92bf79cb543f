// drelvix-loudness: measures sound files as the engine would before their
// first play, one line per file, and keeps the results in the engine's cache.
// Files are measured side by side, one per core (fewer files: each on several);
// lines come out in the order of the files.
#include "drelvix/shared/ErrorLine.h"
#include "drelvix/source/Loudness.h"
#include "drelvix/source/LoudnessCache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace drelvix;

namespace {

constexpr std::string_view kUsage =
    "Usage: drelvix-loudness FILE|FOLDER...\n"
    "Measures each sound file (folders: their sound files, recursively) as the\n"
    "Drelvix engine does before a first play, prints its integrated loudness,\n"
    "loudness range, true peak and the gain a play gets under DRELVIX_LOUDNESS,\n"
    "DRELVIX_TRUE_PEAK and DRELVIX_LOUDNESS_MAX_GAIN, and keeps the results in the\n"
    "engine's cache.\n";

// What libsndfile reads, by the usual names.
constexpr std::array kSoundExtensions = {".wav",  ".wave", ".flac", ".ogg",  ".oga",
                                         ".opus", ".mp3",  ".aif",  ".aiff", ".aifc",
                                         ".au",   ".snd",  ".caf",  ".w64",  ".rf64"};

// Goes to standard error, so that standard output holds the result lines alone when it is
// redirected.
void sayError(const std::string& text) {
    std::fprintf(stderr, "drelvix-loudness: %s\n", text.c_str());
}

bool soundName(const fs::path& path) {
    std::string ext = path.extension().string();
    // tolower is undefined for negative values, hence the unsigned char. "A.WAV" is matched as
    // ".wav".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kSoundExtensions.begin(), kSoundExtensions.end(), ext) !=
           kSoundExtensions.end();
}

// Named files as they are (a missing one fails when measured); folders give
// their sound files, sorted. A folder that cannot be read is a failure.
std::vector<std::string> collect(int argc, char** argv, int& failures) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        // With an error code a missing path is simply not a folder, so it is kept as a file and
        // gets its own error line in its turn.
        if (!fs::is_directory(argv[i], error)) {
            files.emplace_back(argv[i]);
            continue;
        }
        std::vector<std::string> found;
        // Links to folders are not followed, so a link back to a parent cannot make the walk
        // endless.
        for (fs::recursive_directory_iterator it(argv[i], error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error) && soundName(it->path())) {
                found.push_back(it->path().string());
            }
        }
        // What was found before the failure is still measured; the failure shows in the exit
        // status.
        if (error) {
            sayError("cannot read the folder \"" + escapeControlBytes(argv[i]) +
                     "\": " + error.message());
            ++failures;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// One slot per file, at the file's own index. `done` is what main waits for, since an empty lookup
// alone could mean either "not yet" or "failed".
struct Result {
    bool done = false;
    std::optional<LoudnessLookup> lookup;
    std::string reason;
};

std::string describe(const std::string& path, const LoudnessMeasure& m,
                     const std::optional<LoudnessSetting>& setting) {
    const auto padded = [](std::string text, std::size_t width) {
        // The widths are unsigned, so a text wider than its column must be caught before
        // subtracting. "-18.30 LUFS" fills its 11 places exactly; "-0.52 dBTP" gets one blank.
        text.insert(0, width > text.size() ? width - text.size() : 0, ' ');
        return text;
    };
    const std::string gain =
        setting ? formatFigure(loudnessGainDb(*setting, m), "dB", true) : std::string("off");
    return padded(m.gated() ? formatFigure(m.integrated, "LUFS") : "silent", 11) + "  LRA " +
           padded(formatFigure(m.range, "LU"), 8) + "  " +
           padded(formatFigure(m.truePeak, "dBTP"), 11) + "  gain " + padded(gain, 9) + "  " +
           escapeControlBytes(path);
}

// A bar on the terminal, redrawn in place under the lines printed so far.
class Progress {
public:
    // Output into a file or pipe gets neither the bar nor its escape codes.
    explicit Progress(std::size_t total) : total_(total), shown_(::isatty(STDOUT_FILENO) == 1) {}

    void clear() const {
        if (shown_) {
            std::fputs("\r\033[K", stdout);
        }
    }
    void draw(std::size_t done) const {
        if (!shown_) {
            return;
        }
        constexpr std::size_t kWidth = 40;
        // Rounds down: 3 of 8 files give 15 marks and 25 dots. With no files the bar is full
        // rather than a division by zero.
        const std::size_t filled = total_ > 0 ? done * kWidth / total_ : kWidth;
        std::printf("[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                    std::string(kWidth - filled, '.').c_str(), done, total_);
        // The bar ends without a newline, so a line-buffered terminal would hold it back.
        std::fflush(stdout);
    }

private:
    std::size_t total_;
    bool shown_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage.data(), stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    // The environment is read here, before any worker exists, and the workers get the folder by
    // reference.
    const auto setting = LoudnessSetting::fromEnvironment();
    const std::string cacheFolder = LoudnessCache::defaultFolder();
    int failures = 0;
    const std::vector<std::string> files = collect(argc, argv, failures);

    // Sized once before the workers start; growing it later would move slots that they write to.
    std::vector<Result> results(files.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // With 16 cores, 3 files get 5 threads each, and 40 files get 1 each, as the division gives 0.
    // The inner maximum covers an empty list.
    const unsigned threadsPerFile =
        std::max<unsigned>(1, cores / std::max<std::size_t>(1, files.size()));
    const auto work = [&] {
        // Each index is handed to one worker, and a worker ends when its index runs past the last
        // file. Measuring happens outside the lock, which covers just the move into the slot.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            Result r;
            r.lookup = lookUpLoudness(files[i], cacheFolder, threadsPerFile, {}, r.reason);
            r.done = true;
            std::lock_guard lock(mutex);
            results[i] = std::move(r);
            // Main is the only waiter, so waking one is enough.
            finished.notify_one();
        }
    };
    const unsigned workers = std::min<unsigned>(cores, files.size());
    // Declared after everything the workers refer to, so it is destroyed first and its threads are
    // joined while the results, mutex and counter still exist.
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back(work);
    }

    const Progress progress(files.size());
    progress.draw(0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::unique_lock lock(mutex);
        // Waits for file i itself, so a later file that is ready sooner stays in its slot until
        // its turn. That keeps the lines in order.
        finished.wait(lock, [&] { return results[i].done; });
        // Moved out so that the lock is free while printing, and workers need not wait for the
        // terminal.
        const Result r = std::move(results[i]);
        lock.unlock();
        progress.clear();
        if (r.lookup) {
            std::printf("%s\n", describe(files[i], r.lookup->measure, setting).c_str());
        } else {
            // Sends the erased bar and the earlier lines out before the error, which goes through
            // another stream.
            std::fflush(stdout);
            sayError("cannot measure \"" + escapeControlBytes(files[i]) + "\": " + r.reason);
            ++failures;
        }
        // Counts the lines printed, not the files measured, which may be further on.
        progress.draw(i + 1);
    }
    progress.clear();
    std::fflush(stdout);
    return failures > 0 ? 1 : 0;
}
