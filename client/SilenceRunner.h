// DRELVIX_SILENCE_COMMAND: the program run on each silence event with the
// event, the file and the seconds as its arguments, never through a shell.
// One run at a time: an event waits while the last run goes on, but no longer
// than kPatience; a program that hangs is left to itself and not waited for.
#pragma once

#include "client/AsRunPorts.h"

#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plenx {

class SilenceRunner final : public SilenceProgram {
public:
    static constexpr std::int64_t kPatienceMs = 10000;

    using Say = std::function<void(const std::string&)>;
    SilenceRunner(std::string program, AirClock& clock, Say say);
    ~SilenceRunner() override;

    void run(const std::string& event, const std::string& file, double seconds) override;
    void poll() override;

private:
    void reap();
    bool busy();

    std::string program_;
    AirClock& clock_;
    Say say_;
    std::deque<std::vector<std::string>> waiting_;
    std::vector<pid_t> started_; // not yet reaped
    pid_t lastPid_ = 0;
    std::int64_t startedMs_ = 0;
};

} // namespace plenx
