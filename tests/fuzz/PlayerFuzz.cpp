// The player's logic (frame intake, ProcessWord, watcher, teardown) driven by
// random reads, frames, watcher ticks, engine answers and reads that arrive
// during the event pump, with recording fakes around it. Checked at every step:
// the play buffer is never prepared without being created, only buffer 1 is
// used, paths stay within the engine's field, every reply is one well-formed
// status frame carrying the current PlayId, and the teardown frees what it must.
#include "client/PlayerLifecycle.h"
#include "platform/Failure.h"
#include "protocol/Frame.h"
#include "protocol/NumberText.h"
#include "tests/client/FakePlayerPorts.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

using plenx::fuzz::Bytes;

constexpr std::array<const char*, 17> kCommands = {
    "SPEED ", "INITP", "HIGH",  "CREATE ", "PREPARE ", "PLAY",     "STOP",     "DESTROY", "SIZE ",
    "DESTP",  "HIDE",  "CLOSE", "VOLUME ", "FADEOUT ", "BALANCO ", "FREQUEN ", "BUFSIZE "};

// Replies whose field is the PlayId; SIZE and PREPARE_OK may echo the request.
constexpr std::array<const char*, 4> kIdReplies = {"PLAY ", "STOP ", "DESTROY_OK ", "END "};
constexpr std::array<const char*, 2> kEchoReplies = {"SIZE ", "PREPARE_OK "};

constexpr std::array<const char*, 10> kBufferCalls = {
    "PrepareBuf", "PlayBuf",    "StopBuf",     "DestroyBuf",     "IsBufInitialized",
    "VolumeBuf",  "BalancoBuf", "FrequencBuf", "PosCurrentPlay", "SizeFileBuffer"};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

class Ports : public plenx::test::FakePlayerPorts {
public:
    const plenx::PlayerState* state = nullptr;
    std::size_t replies = 0;

    Ports() {
        engine.onCall = [this](const std::string& line) { checkCall(line); };
    }

    void send(const std::string& frame) override {
        FUZZ_CHECK(frame.size() >= 2 && frame.front() == '<' && frame.back() == '>');
        const std::string_view text(frame.data() + 1, frame.size() - 2);
        FUZZ_CHECK(text.find('>') == std::string_view::npos);
        const auto isId = [&](const char* k) { return startsWith(text, k); };
        if (std::any_of(kIdReplies.begin(), kIdReplies.end(), isId)) {
            FUZZ_CHECK(text.substr(text.find(' ') + 1) == plenx::numberText(state->PlayId));
        } else {
            FUZZ_CHECK(std::any_of(kEchoReplies.begin(), kEchoReplies.end(), isId));
        }
        ++replies;
    }

private:
    void checkCall(const std::string& line) {
        FUZZ_CHECK(!state->BufferPrepared || state->BufferCreated);
        const std::string name = line.substr(0, line.find(' '));
        if (std::find(kBufferCalls.begin(), kBufferCalls.end(), name) != kBufferCalls.end()) {
            FUZZ_CHECK(startsWith(line, name + " 1") &&
                       (line.size() == name.size() + 2 || line[name.size() + 2] == ' '));
        }
        if (name == "CreateBuf") {
            // "CreateBuf <window> 1 [<path>] <size>"
            const auto open = line.find('[');
            const auto close = line.rfind(']');
            FUZZ_CHECK(close - open - 1 <= 200);
        }
        log.push_back(line);
    }
};

std::string commandFrame(Bytes& in) {
    std::string text = kCommands[in.byte() % kCommands.size()];
    switch (in.byte() % 3) {
    case 0:
        text += in.text(24);
        break;
    case 1:
        text += plenx::numberText(in.int32());
        break;
    default: // SPEED's id and path, or a number with a second part
        text += plenx::numberText(in.byte() % 9) + " " + in.text(16);
        break;
    }
    return plenx::makeFrame(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    Ports ports;
    plenx::PlayerLifecycle player(ports.ports(), "/nonexistent/tonbreq.ini");
    ports.state = &player.state();

    auto read = [&](const std::string& bytes) {
        try {
            player.ClientSocket1Read(bytes);
        } catch (const plenx::Failure&) {
            // the window's guard reports it and the player goes on
        }
        ports.log.clear();
        ports.engine.calls.clear();
    };

    std::optional<std::string> nested; // taken by the next event pump
    ports.onPump = [&] {
        if (nested) {
            const std::string bytes = std::exchange(nested, std::nullopt).value();
            player.ClientSocket1Read(bytes);
        }
    };

    int ops = 0;
    while (!in.empty() && ++ops < 200) {
        switch (in.byte() % 8) {
        case 0:
            read(commandFrame(in));
            break;
        case 1:
            read(in.text(64));
            break;
        case 2: {
            std::string several;
            for (int n = 1 + in.byte() % 4; n > 0; --n) {
                several += commandFrame(in);
            }
            read(several);
            break;
        }
        case 3:
            ports.engine.position = (in.byte() & 1) ? -1 : 0;
            player.Timer1Timer();
            break;
        case 4:
            for (int n = in.byte() % 4; n > 0; --n) {
                ports.engine.loadAnswers.push_back(0);
            }
            break;
        case 5:
            ports.engine.size = in.int32();
            break;
        case 6: { // frames that arrive while CREATE or SPEED pumps the events
            nested = commandFrame(in);
            break;
        }
        default:
            read(in.text(8) + commandFrame(in) + in.text(8));
            break;
        }
        FUZZ_CHECK(!player.state().BufferPrepared || player.state().BufferCreated);
    }

    // The connection ends: the watcher goes off, a prepared buffer that the
    // engine reports loaded is stopped and freed, the output closed, the window closed.
    ports.log.clear();
    const plenx::PlayerState before = player.state();
    ports.engine.loaded = 1;
    ports.engine.loadAnswers.clear();
    if (ops % 2) {
        player.ClientSocket1Disconnect();
    } else {
        player.ClientSocket1Error();
    }
    const auto& log = ports.log;
    const auto has = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    FUZZ_CHECK(!ports.watcher && log.back() == "close ended");
    FUZZ_CHECK(has("DestroyBuf 1") == (before.BufferCreated && before.BufferPrepared));
    FUZZ_CHECK(has("DestroyPrimary") == before.PrimaryReady);
    return 0;
}
