// The console's reply interpreter over random reply texts, against a model of
// the five tests run in order on every frame: the slot table changes only as
// the replies say, every failure is a Failure (a bad number or a slot
// outside 0 to 7), and a stopwatch starts only for a slot that was not playing.
#include "platform/Failure.h"
#include "protocol/Frame.h"
#include "protocol/NumberText.h"
#include "server/ReplyInterpreter.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/RecordingEngine.h"

#include <array>
#include <optional>

namespace {

using plenx::fuzz::Bytes;

constexpr std::array<const char*, 7> kReplies = {"PREPARE_OK ", "PLAY ",       "END ",    "STOP ",
                                                 "SIZE ",       "DESTROY_OK ", "PLAYING "};

struct Slot {
    bool playing = false;
    std::int32_t size = 0;
};

// What one frame does to the table, or the failure that stops it part-way.
class Model {
public:
    std::array<Slot, 8> slots{};
    std::vector<std::int32_t> started;

    std::optional<std::string> process(std::string_view text) {
        try {
            if (text.starts_with("PREPARE_OK")) {
                slot(number(text, 12));
            }
            if (text.starts_with("PLAY")) {
                const auto n = number(text, 6);
                if (!slot(n).playing) {
                    started.push_back(n);
                    slot(n).playing = true;
                }
            }
            if (text.starts_with("END")) {
                slot(number(text, 5)).playing = false;
            }
            if (text.starts_with("STOP")) {
                slot(number(text, 6)).playing = false;
            }
            if (text.starts_with("SIZE")) {
                const auto param = plenx::splitAtFirstBlank(plenx::paramFrom(text, 6));
                const auto size = plenx::parseNumber(param.rest);
                slot(plenx::parseNumber(param.first)).size = size;
            }
        } catch (const plenx::Failure& failure) {
            return failure.what();
        }
        return std::nullopt;
    }

private:
    static std::int32_t number(std::string_view text, std::size_t from) {
        return plenx::parseNumber(plenx::paramFrom(text, from));
    }
    Slot& slot(std::int32_t n) {
        if (n < 0 || n > 7) {
            throw plenx::Failure::rangeCheck();
        }
        return slots[static_cast<std::size_t>(n)];
    }
};

std::string replyText(Bytes& in) {
    std::string text = kReplies[in.byte() % kReplies.size()];
    switch (in.byte() % 4) {
    case 0:
        return text + in.text(16);
    case 1:
        return text + plenx::numberText(in.int32());
    case 2: // a slot, in range or just outside it, and a size
        return text + plenx::numberText(static_cast<std::int8_t>(in.byte()) % 10) + " " +
               plenx::numberText(in.int32());
    default:
        return in.text(24);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    plenx::test::RecordingEngine engine;
    plenx::server::ClientTable table;
    plenx::server::ReplyInterpreter interpreter(table, engine);
    Model model;

    while (!in.empty()) {
        const std::string text = replyText(in);
        std::optional<std::string> failure;
        try {
            interpreter.ProcessWord(text);
        } catch (const plenx::Failure& f) {
            failure = f.what();
        }
        FUZZ_CHECK(failure == model.process(text));
        for (std::int32_t n = 0; n < 8; ++n) {
            const auto& slot = model.slots[static_cast<std::size_t>(n)];
            FUZZ_CHECK(table.at(n).Playing == slot.playing && table.at(n).SoundSize == slot.size);
        }
        FUZZ_CHECK(engine.calls.size() == model.started.size());
        for (std::size_t i = 0; i < engine.calls.size(); ++i) {
            FUZZ_CHECK(engine.calls[i] == "SetCron " + plenx::numberText(model.started[i]));
        }
    }
    return 0;
}
