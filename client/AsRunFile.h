// The as-run log on disk: one JSON Lines file per local day in the folder
// PLENX_AS_RUN_DIR names, else $XDG_STATE_HOME/soundplenx/as-run, else
// ~/.local/state/soundplenx/as-run. Each record is one write to a file opened
// with O_APPEND, so that the records of several players never mix, and is on
// disk before the next one is written.
#pragma once

#include "client/AsRunPorts.h"

#include <functional>
#include <string>

namespace plenx {

class AsRunFile final : public RecordWriter {
public:
    using Say = std::function<void(const std::string&)>;

    // A folder or file that cannot be written is said once through `say`.
    AsRunFile(std::string folder, Say say);
    static std::string folderFromEnvironment();

    void write(std::int64_t utcMs, const std::string& record) override;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    Say say_;
    bool said_ = false;
};

} // namespace plenx
