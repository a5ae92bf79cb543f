#include "client/PlayerLifecycle.h"

#include "client/PlayerTexts.h"
#include "platform/Failure.h"
#include "platform/TextFile.h"
#include "protocol/Frame.h"
#include "protocol/NumberText.h"

#include <exception>

namespace plenx {

namespace {
constexpr std::int32_t kPlayedOut = -1;
} // namespace

PlayerLifecycle::PlayerLifecycle(const PlayerPorts& ports, std::string configPath)
    : ports_(ports), configPath_(std::move(configPath)), interpreter_(state_, ports_),
      intake_([this](const std::string& text) { interpreter_.ProcessWord(text); },
              [this](const std::exception& failure) { ports_.reporter.report(failure.what()); }) {}

void PlayerLifecycle::FormCreate() {
    struct Created {
        bool& constructing;
        ~Created() { constructing = false; }
    } created{constructing_};
    ReadCnfg();
    state_.PlayId = 0;
    activateConnection();
    intake_.clear();
    state_.BufferPrepared = false;
    state_.BufferCreated = false;
    state_.PrimaryReady = false;
}

// A missing or unreadable file reads as empty lines, which fail the port's conversion.
void PlayerLifecycle::ReadCnfg() {
    TextFileReader file = TextFileReader::openQuiet(configPath_);
    host_ = file.readLine();
    port_ = parseNumber(file.readLine());
    state_.BufferSizeSetting = static_cast<std::uint16_t>(parseNumber(file.readLine()));
}

// An empty host is refused at once; the half-opened connection is closed first,
// which runs the disconnect handler while the window is still being created.
void PlayerLifecycle::activateConnection() {
    if (host_.empty()) {
        ClientSocket1Disconnect();
        throw Failure::noAddress();
    }
    ports_.connection.connectTo(host_, static_cast<std::uint16_t>(port_));
}

// A peer that never ends its frame is at fault: the connection is closed as
// the console's close would be.
void PlayerLifecycle::ClientSocket1Read(std::string_view bytes) {
    if (intake_.receive(bytes) == FrameIntake::Result::Overflow) {
        ended_ = true;
        ports_.connection.abort();
        ClientSocket1Disconnect();
        throw Failure(player::kFrameTooLong);
    }
}

void PlayerLifecycle::Timer1Timer() {
    if (!(state_.BufferPrepared && state_.BufferCreated && state_.PrimaryReady)) {
        return;
    }
    if (ports_.engine.PosCurrentPlay(kBuffer) == kPlayedOut) {
        ports_.sender.send(makeFrame("END " + numberText(state_.PlayId)));
        ports_.watcher.setWatcherEnabled(false);
    }
}

void PlayerLifecycle::ClientSocket1Disconnect() {
    teardown(false);
}

void PlayerLifecycle::ClientSocket1Error() {
    teardown(true);
}

void PlayerLifecycle::onConnected() {
    connected_ = true;
}

void PlayerLifecycle::onDisconnected() {
    if (ended_) {
        return;
    }
    ended_ = true;
    ClientSocket1Disconnect();
}

void PlayerLifecycle::onSocketError(const SocketFault& fault) {
    if (ended_) {
        return;
    }
    ended_ = true;
    ClientSocket1Error();
    if (!connected_) {
        throw Failure::asyncSocketError(fault.code);
    }
    ports_.connection.abort();
    ClientSocket1Disconnect();
    throw Failure::socketError(fault.text, fault.code, fault.api);
}

// The flags keep their values; a buffer created but never prepared is not freed.
// The output is closed and the window closed whatever failed before.
void PlayerLifecycle::teardown(bool withBox) {
    ports_.watcher.setWatcherEnabled(false);
    if (withBox) {
        ports_.reporter.errorBox(player::kConnectionErrorBox);
    }
    std::exception_ptr failure;
    try {
        if (ports_.engine.IsBufInitialized(kBuffer) != 0 && state_.BufferPrepared &&
            state_.BufferCreated) {
            ports_.engine.StopBuf(kBuffer);
            ports_.engine.DestroyBuf(kBuffer);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (state_.PrimaryReady) {
            ports_.engine.DestroyPrimary();
        }
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    ports_.window.closeWindow(CloseReason::ConnectionEnded);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace plenx
