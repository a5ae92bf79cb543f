/*
 * Ties the connection's events to the interpreter and the engine. Start-up reads the configuration
 * and begins the connect; received bytes then pass through the intake, which hands each frame's
 * text to the interpreter. The interpreter works on the same state_ that the watcher tick and the
 * teardown read. The socket handlers set ended_ before they handle an end, so a later socket event
 * returns early, and they throw only after the teardown has run.
 */
#include "client/PlayerLifecycle.h"

#include "client/PlayerTexts.h"
#include "platform/Failure.h"
#include "platform/TextFile.h"
#include "protocol/Frame.h"
#include "protocol/NumberText.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plenx {

namespace {
constexpr std::int32_t kPlayedOut = -1;
constexpr const char* kLineMeaning[] = {"the console's host", "the console's port",
                                        "the play-buffer size"};
} // namespace

// The interpreter holds a reference to state_, so state_ and ports_ must stay declared before
// interpreter_ in the class: members are built in the order of their declaration.
PlayerLifecycle::PlayerLifecycle(const PlayerPorts& ports, std::string configPath)
    : ports_(ports), configPath_(std::move(configPath)), interpreter_(state_, ports_),
      intake_(
          [this](const std::string& text) {
              // tally_ is looked up for each frame, so setTally can come after construction. The
              // frame is counted before it runs; a command that then throws still counts as
              // received.
              if (tally_ != nullptr) {
                  tally_->frameReceived(CommandInterpreter::keywordOf(text));
              }
              interpreter_.ProcessWord(text);
          },
          [this](const std::exception& failure) {
              if (tally_ != nullptr) {
                  tally_->frameFailed();
              }
              ports_.reporter.report(failure.what());
          }) {}

void PlayerLifecycle::FormCreate() {
    // The destructor clears constructing_ on every way out, so a throw from the configuration or
    // the connect ends the construction phase too.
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
// A line that fails says where: the file, its line, what is wrong with it.
void PlayerLifecycle::ReadCnfg() {
    TextFileReader file = TextFileReader::openQuiet(configPath_);
    host_ = file.readLine();
    int line = 2;
    try {
        port_ = parseNumber(file.readLine());
        line = 3;
        state_.BufferSizeSetting = static_cast<std::uint16_t>(parseNumber(file.readLine()));
    } catch (const Failure& failure) {
        throw failure.withContext(configContext(line));
    }
}

// What is wrong with the configuration file, for the context line.
std::string PlayerLifecycle::configContext(int line) const {
    const std::string path = std::filesystem::absolute(configPath_).string();
    // The file is opened again and read raw, because the quiet reader hides a missing file behind
    // empty lines. The checks below go from the broadest cause to the narrowest, and the first
    // that fits is returned.
    std::ifstream in(configPath_, std::ios::binary);
    if (!in) {
        // Saved at once, since building the message could change errno.
        const int error = errno;
        if (error == ENOENT) {
            return "there is no " + path +
                   "; soundplenx-setup --console HOST[:PORT] writes one in that folder";
        }
        return path + " cannot be read: " + std::strerror(error);
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.find('\r') == std::string::npos && bytes.find('\n') != std::string::npos) {
        return path + ": its lines end with LF alone, so it reads as one line; each line must " +
               "end with CR LF";
    }
    TextFileReader reread = TextFileReader::fromText(bytes);
    std::string text;
    for (int n = 0; n < line; ++n) {
        if (reread.atEnd()) {
            return path + " has no line " + std::to_string(line) + " (" + kLineMeaning[line - 1] +
                   ")";
        }
        text = reread.readLine();
    }
    const std::string where =
        path + " line " + std::to_string(line) + " (" + kLineMeaning[line - 1] + ")";
    if (text.empty()) {
        return where + " is empty";
    }
    if (text.back() == ' ' || text.back() == '\t') {
        return where + " ends with a blank after the number";
    }
    // What is left once the other causes are ruled out: the caller gets here only after a
    // conversion failed.
    return where + " is not a number";
}

std::string PlayerLifecycle::consoleAddress() const {
    return host_ + " port " + std::to_string(port_);
}

// An empty host is refused at once; the half-opened connection is closed first,
// which runs the disconnect handler while the window is still being created.
void PlayerLifecycle::activateConnection() {
    if (host_.empty()) {
        ClientSocket1Disconnect();
        throw Failure::noAddress().withContext(std::filesystem::absolute(configPath_).string() +
                                               " line 1 (" + kLineMeaning[0] + ") is empty");
    }
    ports_.reporter.note("Client: connecting to the console at " + consoleAddress());
    // This only starts the connect. A failure arrives later through onSocketError, where
    // connected_ is still false.
    ports_.connection.connectTo(host_, static_cast<std::uint16_t>(port_));
}

// A peer that never ends its frame is at fault: the connection is closed as
// the console's close would be.
void PlayerLifecycle::ClientSocket1Read(std::string_view bytes) {
    if (intake_.receive(bytes) == FrameIntake::Result::Overflow) {
        if (tally_ != nullptr) {
            tally_->frameFailed();
        }
        // Set before the abort and the teardown, so that onDisconnected and onSocketError do
        // nothing from here on.
        ended_ = true;
        ports_.connection.abort();
        ClientSocket1Disconnect();
        throw Failure(player::kFrameTooLong);
    }
}

void PlayerLifecycle::Timer1Timer() {
    // All three flags must be set before the engine is asked for a position; otherwise the tick
    // does nothing.
    if (!(state_.BufferPrepared && state_.BufferCreated && state_.PrimaryReady)) {
        return;
    }
    if (ports_.engine.PosCurrentPlay(kBuffer) == kPlayedOut) {
        ports_.sender.send(makeFrame("END " + numberText(state_.PlayId)));
        // Switched off after the END frame, or the next tick could find the same position and send
        // END again. With PlayId 7 the frame carries "END 7".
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

// Both cases show the box and tear down first. A failed connect then throws straight away, while a
// connection that had been open is also aborted and goes through the disconnect handler, so the
// teardown runs twice.
void PlayerLifecycle::onSocketError(const SocketFault& fault) {
    if (ended_) {
        return;
    }
    ended_ = true;
    ClientSocket1Error();
    // connected_ is never cleared again, so it tells a connect that never succeeded from a
    // connection that broke later.
    if (!connected_) {
        // A negative code is the resolver's: the name was not found.
        throw Failure::asyncSocketError(fault.code)
            .withContext(fault.code < 0
                             ? "the console's host '" + host_ + "' was not found: " + fault.text
                             : "could not connect to the console at " + consoleAddress() + ": " +
                                   fault.text);
    }
    ports_.connection.abort();
    ClientSocket1Disconnect();
    throw Failure::socketError(fault.text, fault.code, fault.api)
        .withContext("the connection to the console at " + consoleAddress() + " failed");
}

// The flags keep their values; a buffer created but never prepared is not freed.
// The output is closed and the window closed whatever failed before.
void PlayerLifecycle::teardown(bool withBox) {
    // The watcher goes off before the modal box, so that no tick asks the engine for a position
    // while the box is open.
    ports_.watcher.setWatcherEnabled(false);
    if (withBox) {
        ports_.reporter.errorBox(player::kConnectionErrorBox);
    }
    // Holds the first engine failure until the window has been closed; a second one is dropped in
    // its favour.
    std::exception_ptr failure;
    try {
        // The flags stay set after a teardown and a second one can follow, so the engine is asked
        // as well whether the buffer exists.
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
