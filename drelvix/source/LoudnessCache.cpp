/*
 * Turns a sound file's path into its loudness figures, from an entry on disk when one fits and by
 * measuring otherwise. lookUpLoudness takes the file's FileKey, asks find for an entry made under
 * the same key, and failing that measures and hands the result to store. An entry is text: the
 * header, a line of four integers, a line of three figures, then the path up to the end, so store
 * and find must change together. No lock guards the folder; the unique temporary name and the
 * rename keep threads and processes apart.
 */
#include "drelvix/source/LoudnessCache.h"

#include "drelvix/shared/ErrorLine.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace drelvix {

namespace {

// Entries of an older version read as absent, and their files are measured
// again: 1 took its true peak from libebur128, 2 kept no inode and change time.
constexpr std::string_view kHeader = "drelvix-loudness 3\n";
// A longer file is cut at this many bytes when read; its path then cannot equal the key's, and the
// entry counts as absent.
constexpr std::size_t kLongestEntry = 16384;

// What a measurement of a sound file can be: silence (-inf), or figures within
// these, with room above full scale for floating-point files. Anything else is
// a damaged entry, and a NaN would slip past the ceiling.
constexpr double kLoudestFile = 30.0;  // LUFS
constexpr double kWidestRange = 100.0; // LU
constexpr double kLowestPeak = -200.0; // dBTP
constexpr double kHighestPeak = 40.0;  // dBTP

// A NaN fails both comparisons in `within`, so it is turned away like a figure out of range. A
// silent peak must come with a loudness of -inf, while -inf with a finite peak is fine: that is a
// sound too short or too quiet to gate. So -18.3, 6 and -0.5 pass, and a peak of 55 does not.
bool plausible(const LoudnessMeasure& m) {
    const auto within = [](double value, double lowest, double highest) {
        return value >= lowest && value <= highest;
    };
    const bool silent = m.truePeak == -HUGE_VAL;
    return (m.integrated == -HUGE_VAL ||
            (!silent && within(m.integrated, LoudnessSetting::kLowestTarget, kLoudestFile))) &&
           within(m.range, 0.0, kWidestRange) &&
           (silent || within(m.truePeak, kLowestPeak, kHighestPeak));
}

// A relative folder would move with the working directory, and each start elsewhere would begin an
// empty cache.
bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// FNV-1a: a short, stable file name for any path; the entry holds the path itself.
std::string nameOf(std::string_view path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        // Without the cast a byte over 127 would be sign-extended where char is signed and flip
        // the upper bits too, giving other names there. The product wraps at 64 bits, as the hash
        // intends.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[17];
    // to_chars writes neither leading zeros nor a terminator, so the digits are padded to 16: a
    // hash of abc becomes thirteen zeros, then "abc.r128".
    const auto end = std::to_chars(text, text + 16, hash, 16).ptr;
    return std::string(static_cast<std::size_t>(16 - (end - text)), '0') + std::string(text, end) +
           ".r128";
}

// The folder and any missing parent, private to the user as XDG asks.
bool makeFolders(const std::string& folder) {
    // Starts after the root slash and makes each longer prefix in turn: /home, /home/u,
    // /home/u/.cache, and in the last round, with no slash left, the whole path. An existing part
    // is no failure; on a real one errno is left for store to report.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// write may take only part of the bytes, so the rest is offered again until none is left. On a
// failed write errno stays set for the caller.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A file that cannot be opened gives an empty string, and one that fails halfway a short one; find
// sees both as a missing or broken entry, so no error is passed on.
std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string bytes(kLongestEntry, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

// Reads the numbers of one line, blank-separated; false unless it holds exactly these.
template <typename... T> bool readLine(std::string_view& text, T&... values) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        return false;
    }
    // `at` still at the start of the text marks the first number; each later one must follow
    // exactly one blank, since from_chars skips none itself.
    const char* at = text.data();
    const char* const stop = text.data() + end;
    const auto one = [&](auto& value) {
        if (at != text.data()) {
            if (at == stop || *at != ' ') {
                return false;
            }
            ++at;
        }
        const auto [next, error] = std::from_chars(at, stop, value);
        at = next;
        return error == std::errc();
    };
    // The numbers are read left to right, stopping at the first that fails, and nothing may be
    // left over before the line's end. The line is taken off the text either way.
    const bool ok = (one(values) && ...) && at == stop;
    text.remove_prefix(end + 1);
    return ok;
}

// Without a precision to_chars writes the shortest text that reads back as the same double,
// whatever the locale, so a kept figure equals the measured one. Silence is written as "-inf",
// which from_chars accepts.
void appendNumbers(std::string& text, auto... values) {
    char field[32];
    bool first = true;
    for (const double value : {static_cast<double>(values)...}) {
        text += first ? "" : " ";
        text.append(field, std::to_chars(field, field + sizeof field, value).ptr);
        first = false;
    }
    text += '\n';
}

} // namespace

// Links are resolved first, so a file reached by several links shares one entry. On failure errno
// tells why, and lookUpLoudness reads it straight afterwards.
std::optional<FileKey> FileKey::of(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0) {
        return std::nullopt;
    }
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return FileKey{resolved, static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), st.st_ino,
                   ns(st.st_ctim)};
}

std::string LoudnessCache::defaultFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (absolute(cache)) {
        return std::string(cache) + "/drelvix";
    }
    const char* home = std::getenv("HOME");
    if (!absolute(home)) {
        // For a process started without a usable HOME, the user's record still names the home
        // folder.
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    return absolute(home) ? std::string(home) + "/.cache/drelvix" : std::string();
}

std::string LoudnessCache::entryPath(const std::string& soundPath) const {
    return folder_ + "/" + nameOf(soundPath);
}

std::optional<LoudnessMeasure> LoudnessCache::find(const FileKey& key) const {
    const std::string bytes = readSmallFile(entryPath(key.path));
    std::string_view text = bytes;
    if (!text.starts_with(kHeader)) {
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size());
    FileKey kept;
    LoudnessMeasure m;
    if (!readLine(text, kept.size, kept.mtimeNs, kept.inode, kept.ctimeNs) ||
        !readLine(text, m.integrated, m.range, m.truePeak) || !plausible(m)) {
        return std::nullopt;
    }
    // The path comes last and has no line end after it, so one that holds a newline itself is read
    // back whole.
    kept.path = text;
    // This also settles two paths with the same hash: they share a file name, the other's entry
    // does not match, and the later store replaces it.
    if (kept != key) {
        return std::nullopt;
    }
    return m;
}

bool LoudnessCache::store(const FileKey& key, const LoudnessMeasure& measure,
                          std::string& reason) const {
    static std::atomic<unsigned> serial{0};
    std::string text(kHeader);
    text += std::to_string(key.size) + " " + std::to_string(key.mtimeNs) + " " +
            std::to_string(key.inode) + " " + std::to_string(key.ctimeNs) + "\n";
    appendNumbers(text, measure.integrated, measure.range, measure.truePeak);
    text += key.path;

    const std::string entry = entryPath(key.path);
    // The process id keeps processes apart and the serial the threads of one process, so two
    // writers of the same entry do not share a temporary file, as in "….r128.4711-0.tmp".
    const std::string temporary = entry + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(serial.fetch_add(1)) + ".tmp";
    if (!makeFolders(folder_)) {
        reason = std::strerror(errno);
        return false;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    const bool written = writeAll(fd, text);
    // Saved at once, because close may overwrite errno.
    const int writeError = errno;
    // Closing comes before the rename because it can still report a failed write. The tests run in
    // this order, so only a fully written and closed file replaces the entry.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), entry.c_str()) != 0) {
        // The text is taken before unlink, which may change errno as well.
        reason = std::strerror(written ? errno : writeError);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<LoudnessLookup> lookUpLoudness(const std::string& path, const std::string& folder,
                                             unsigned threads, std::stop_token stop,
                                             std::string& reason) {
    // The key is taken before measuring and compared afterwards; taken only afterwards, it could
    // tie old figures to new contents.
    const auto key = FileKey::of(path);
    if (!key) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    const LoudnessCache cache(folder);
    if (!folder.empty()) {
        if (const auto kept = cache.find(*key)) {
            return LoudnessLookup{*kept, true};
        }
    }
    const auto measure = measureLoudness(key->path, threads, stop, reason);
    if (!measure) {
        return std::nullopt;
    }
    // A file changed while it was measured is measured again next time.
    std::string failure = "no cache folder (neither XDG_CACHE_HOME nor HOME)";
    // With no folder, `failure` keeps its first text; otherwise store puts its own reason there.
    // Neither case is an error to the caller, who still gets the measurement.
    if (FileKey::of(path) == key && (folder.empty() || !cache.store(*key, *measure, failure))) {
        static std::once_flag once;
        std::call_once(once, [&] {
            writeErrorLine("cannot keep loudness measurements in \"" + escapeControlBytes(folder) +
                           "\": " + failure);
        });
    }
    return LoudnessLookup{*measure, false};
}

} // namespace drelvix
