// The as-run log on disk: one JSON Lines file per local day in the folder
// PLENX_AS_RUN_DIR names, else $XDG_STATE_HOME/soundplenx/as-run, else
// ~/.local/state/soundplenx/as-run. Each record is one write to a file opened
// with O_APPEND, so that the records of several players never mix, and is on
// disk before `write` returns. A record the disk takes only in part is cut off
// again, so that the next one starts a line of its own.
#pragma once

#include "client/AsRunPorts.h"

#include <functional>
#include <string>
#include <unistd.h>

namespace plenx {

class AsRunFile final : public RecordWriter {
public:
    using Say = std::function<void(const std::string&)>;
    // Puts an open file's writes on disk: fsync(2).
    using Sync = std::function<int(int fd)>;

    // Each time the log starts failing, and when it is written again, that is
    // said through `say`.
    AsRunFile(std::string folder, Say say, Sync sync = ::fsync);
    static std::string folderFromEnvironment();

    bool write(std::int64_t utcMs, const std::string& record) override;

    const std::string& folder() const { return folder_; }

private:
    bool append(int fd, const std::string& line, std::string& failure);

    std::string folder_;
    Say say_;
    Sync sync_;
    bool failing_ = false;
    bool torn_ = false; // a part of a record stays at the file's end
};

} // namespace plenx
