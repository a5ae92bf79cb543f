// Loudness measurements kept across plays and processes, under
// $XDG_CACHE_HOME/drelvix/ (else ~/.cache/drelvix/): one small file per sound
// file, named after its path, holding the path, size, modification time, inode
// and change time it was measured at, so that a file replaced by one of the
// same size with its time kept (cp -p, rsync -t, tar x) is measured again. An
// entry is written whole under a name of its own, then renamed into place, so
// readers see it whole or not at all, and writers of different entries never
// touch each other's.
#pragma once

#include "drelvix/source/Loudness.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace drelvix {

// A sound file as it is now.
struct FileKey {
    // Nothing when the file cannot be looked at.
    static std::optional<FileKey> of(const std::string& path);
    bool operator==(const FileKey&) const = default;

    std::string path; // absolute, links resolved
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    std::int64_t ctimeNs = 0;
};

class LoudnessCache {
public:
    // The folder from the environment (read it on one thread: getenv is not
    // safe against a setenv elsewhere); empty when there is none.
    static std::string defaultFolder();

    explicit LoudnessCache(std::string folder) : folder_(std::move(folder)) {}

    // The measurement kept for the file as `key` describes it; none for an
    // entry whose figures no file can have.
    std::optional<LoudnessMeasure> find(const FileKey& key) const;
    // False, with the reason, when the entry could not be written.
    bool store(const FileKey& key, const LoudnessMeasure& measure, std::string& reason) const;

    // The entry's file.
    std::string entryPath(const std::string& soundPath) const;

private:
    std::string folder_;
};

struct LoudnessLookup {
    LoudnessMeasure measure;
    bool cached = false; // found in the cache rather than measured now
};

// The file's measurement from the cache in `folder` (none when empty), else
// measured now and kept there. A cache that cannot be written is said once per
// process on standard error.
std::optional<LoudnessLookup> lookUpLoudness(const std::string& path, const std::string& folder,
                                             unsigned threads, std::stop_token stop,
                                             std::string& reason);

} // namespace drelvix
