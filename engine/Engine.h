// The engine as the programs see it: one small interface, so that the player's
// interpreter and the console's clock can be driven by a recording fake in tests.
#pragma once

#include <cstdint>
#include <string>

namespace plenx {

using WindowId = std::intptr_t;

class Engine {
public:
    virtual ~Engine() = default;

    virtual void InitPrimary(WindowId window) = 0;
    virtual void SetHigh(WindowId window) = 0;
    virtual void DestroyPrimary() = 0;
    virtual void CreateBuf(WindowId window, std::int32_t n, const std::string& path,
                           std::int32_t size) = 0;
    virtual void PrepareBuf(std::int32_t n) = 0;
    virtual void PlayBuf(std::int32_t n, std::int32_t flags) = 0;
    virtual void StopBuf(std::int32_t n) = 0;
    virtual void DestroyBuf(std::int32_t n) = 0;
    virtual std::int32_t IsBufInitialized(std::int32_t n) = 0;
    virtual void VolumeBuf(std::int32_t n, std::int32_t volume) = 0;
    virtual void BalancoBuf(std::int32_t n, std::int32_t balance) = 0;
    virtual void FrequencBuf(std::int32_t n, std::int32_t rate) = 0;
    virtual std::int32_t PosCurrentPlay(std::int32_t n) = 0;
    virtual std::int32_t SizeFileBuffer(std::int32_t n) = 0;
    virtual void SetCron(std::int32_t s) = 0;
    virtual std::int32_t GetCron(std::int32_t s) = 0;
};

// What the output was handed and what became of play buffer n, for the
// player's as-run log and silence alarm. Steps are the output's own clock,
// 10 ms each, counted in 64 bits: a player runs for years.
struct OutputReading {
    std::int64_t steps = 0;
    std::int64_t lastSound = 0; // the last step above the silence level, from 1
    std::int32_t underflows = 0;
    std::int32_t losses = 0; // plays ended because no output played
    std::int32_t position = 0;
    std::int32_t gainCentiDb = 0;
    std::int64_t soundFrom = 0; // the first step of the last stretch with sound
    bool nowhere = false;       // the sound was moved to a sink that plays nowhere
    bool playing = false;
    std::int32_t lengthMs = -1;
    // The peak of each side over the last second, hundredths of a dBFS.
    std::int32_t peakCentiDb[2] = {kNoPeak, kNoPeak};
    std::int32_t reconnects = 0; // times an output stopped and was looked for again

    static constexpr std::int32_t kNoPeak = -20000;
};

class OutputMonitor {
public:
    virtual ~OutputMonitor() = default;
    virtual OutputReading readOutput(std::int32_t n) = 0;
    virtual std::string outputName() = 0;
};

// The binding to libdrelvix.so, linked at load time.
class DrelvixEngine final : public Engine, public OutputMonitor {
public:
    void InitPrimary(WindowId window) override;
    void SetHigh(WindowId window) override;
    void DestroyPrimary() override;
    void CreateBuf(WindowId window, std::int32_t n, const std::string& path,
                   std::int32_t size) override;
    void PrepareBuf(std::int32_t n) override;
    void PlayBuf(std::int32_t n, std::int32_t flags) override;
    void StopBuf(std::int32_t n) override;
    void DestroyBuf(std::int32_t n) override;
    std::int32_t IsBufInitialized(std::int32_t n) override;
    void VolumeBuf(std::int32_t n, std::int32_t volume) override;
    void BalancoBuf(std::int32_t n, std::int32_t balance) override;
    void FrequencBuf(std::int32_t n, std::int32_t rate) override;
    std::int32_t PosCurrentPlay(std::int32_t n) override;
    std::int32_t SizeFileBuffer(std::int32_t n) override;
    void SetCron(std::int32_t s) override;
    std::int32_t GetCron(std::int32_t s) override;
    OutputReading readOutput(std::int32_t n) override;
    std::string outputName() override;
};

} // namespace plenx
