// The player's figures for Prometheus: tallied as things happen on the
// player's thread, and rendered there from the engine's readings into the
// text that the metrics server's thread serves.
#pragma once

#include "client/PlayerTally.h"
#include "engine/Engine.h"

#include <cstdint>
#include <map>
#include <string>

namespace plenx {

// What the player is at the moment of a rendering.
struct PlayerView {
    bool consoleConnected = false;
    bool outputActive = false; // between INITP and DESTP
    std::string outputName;
    OutputReading reading;
};

class PlayerMetrics final : public PlayerTally {
public:
    PlayerMetrics();

    void frameReceived(const char* keyword) override;
    void frameFailed() override;
    void playStarted() override;
    void playEnded(std::string_view how) override;
    void alarmRaised(bool stall) override;
    void alarmOver() override;

    // Every figure but the process's own.
    std::string render(const PlayerView& view) const;

private:
    std::map<std::string, double> commands_;
    std::map<std::string, double> ended_;
    double protocolErrors_ = 0;
    double started_ = 0;
    double alarms_ = 0;
    double stalls_ = 0;
    bool alarm_ = false;
};

} // namespace plenx
