/*
 * Passes the programs' calls on to libdrelvix.so, method by method, to the C function of the same
 * name; the leading :: picks that global function, as the bare name would make the method call
 * itself. Methods declared void drop the library's result, the others hand it back. readOutput and
 * outputName do more: they turn a plain array and a sized text buffer into C++ values.
 */
#include "engine/Engine.h"

#include "engine/Drelvix.h"

namespace plenx {

void DrelvixEngine::InitPrimary(WindowId window) {
    ::InitPrimary(window);
}
void DrelvixEngine::SetHigh(WindowId window) {
    ::SetHigh(window);
}
void DrelvixEngine::DestroyPrimary() {
    ::DestroyPrimary();
}
void DrelvixEngine::CreateBuf(WindowId window, std::int32_t n, const std::string& path,
                              std::int32_t size) {
    ::CreateBuf(window, n, path.c_str(), size);
}
void DrelvixEngine::PrepareBuf(std::int32_t n) {
    ::PrepareBuf(n);
}
void DrelvixEngine::PlayBuf(std::int32_t n, std::int32_t flags) {
    ::PlayBuf(n, flags);
}
void DrelvixEngine::StopBuf(std::int32_t n) {
    ::StopBuf(n);
}
void DrelvixEngine::DestroyBuf(std::int32_t n) {
    ::DestroyBuf(n);
}
std::int32_t DrelvixEngine::IsBufInitialized(std::int32_t n) {
    return ::IsBufInitialized(n);
}
void DrelvixEngine::VolumeBuf(std::int32_t n, std::int32_t volume) {
    ::VolumeBuf(n, volume);
}
void DrelvixEngine::BalancoBuf(std::int32_t n, std::int32_t balance) {
    ::BalancoBuf(n, balance);
}
void DrelvixEngine::FrequencBuf(std::int32_t n, std::int32_t rate) {
    ::FrequencBuf(n, rate);
}
std::int32_t DrelvixEngine::PosCurrentPlay(std::int32_t n) {
    return ::PosCurrentPlay(n);
}
std::int32_t DrelvixEngine::SizeFileBuffer(std::int32_t n) {
    return ::SizeFileBuffer(n);
}
void DrelvixEngine::SetCron(std::int32_t s) {
    ::SetCron(s);
}
std::int32_t DrelvixEngine::GetCron(std::int32_t s) {
    return ::GetCron(s);
}

OutputReading DrelvixEngine::readOutput(std::int32_t n) {
    // Zeroed first, so that an entry the call leaves unfilled reads as 0.
    std::int64_t values[DRELVIX_READINGS] = {};
    ::ReadOutput(n, values, DRELVIX_READINGS);
    // The peaks are passed on unconverted, so both headers must use the same number for no peak.
    static_assert(OutputReading::kNoPeak == DRELVIX_NO_PEAK);
    const auto small = [&values](int which) { return static_cast<std::int32_t>(values[which]); };
    // Filled by position: the list must keep the order of OutputReading's members, and the two
    // peaks share one array.
    return {values[DRELVIX_STEPS],
            values[DRELVIX_LAST_SOUND],
            small(DRELVIX_UNDERFLOWS),
            small(DRELVIX_LOSSES),
            small(DRELVIX_POSITION),
            small(DRELVIX_GAIN_CB),
            values[DRELVIX_SOUND_FROM],
            values[DRELVIX_NOWHERE] != 0,
            values[DRELVIX_PLAYING] != 0,
            small(DRELVIX_LENGTH),
            {small(DRELVIX_PEAK_LEFT), small(DRELVIX_PEAK_RIGHT)},
            small(DRELVIX_RECONNECTS)};
}

std::string DrelvixEngine::outputName() {
    // Called with no room, the library just tells the length. The second call may write one byte
    // more, for the zero: a name of 5 characters passes 6, and the zero falls on the string's own
    // terminator.
    std::string name(::OutputName(nullptr, 0), '\0');
    ::OutputName(name.data(), static_cast<std::int32_t>(name.size() + 1));
    return name;
}

} // namespace plenx
