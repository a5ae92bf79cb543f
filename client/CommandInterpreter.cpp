/*
 * Turns the text of a console command into calls on the engine, the window and the play watcher,
 * and sends the replies. ProcessWord looks the text up in kKeywords and runs the handler found
 * there. The handlers share one buffer, kBuffer, and the flags in PlayerState: a command that does
 * not fit the current state is dropped without a reply. CREATE, PREPARE and PLAY build up a play
 * step by step, while SPEED does it all in one command.
 */
#include "client/CommandInterpreter.h"

#include "client/PlayerTexts.h"
#include "platform/Failure.h"
#include "protocol/Frame.h"
#include "protocol/NumberText.h"

#include <algorithm>

namespace plenx {

namespace {
constexpr std::int32_t kFullVolume = 0;
constexpr std::int32_t kSilence = -10000;
constexpr std::int32_t kFadeRange = 10000;

// The player does no overflow checks: negating the lowest value wraps to itself.
std::int32_t negated(std::int32_t v) {
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
}
} // namespace

// Tested in this order; no frame text can match two of them.
const CommandInterpreter::Keyword CommandInterpreter::kKeywords[] = {
    {"SPEED", false, &CommandInterpreter::speed},
    {"INITP", true, &CommandInterpreter::initp},
    {"HIGH", true, &CommandInterpreter::high},
    {"CREATE", false, &CommandInterpreter::create},
    {"PREPARE", false, &CommandInterpreter::prepare},
    {"PLAY", true, &CommandInterpreter::play},
    {"STOP", true, &CommandInterpreter::stop},
    {"DESTROY", true, &CommandInterpreter::destroy},
    {"SIZE", false, &CommandInterpreter::size},
    {"DESTP", true, &CommandInterpreter::destp},
    {"HIDE", true, &CommandInterpreter::hide},
    {"CLOSE", true, &CommandInterpreter::close},
    {"VOLUME", false, &CommandInterpreter::volume},
    {"FADEOUT", false, &CommandInterpreter::fadeout},
    {"BALANCO", false, &CommandInterpreter::balanco},
    {"FREQUEN", false, &CommandInterpreter::frequen},
    {"BUFSIZE", false, &CommandInterpreter::bufsize},
};

CommandInterpreter::CommandInterpreter(PlayerState& state, const PlayerPorts& ports)
    : state_(state), ports_(ports) {}

// The first hit wins. Words marked whole are those whose handlers read no parameter; the others
// match at the start of the text and leave the rest to paramFrom. Null means an unknown command,
// which ProcessWord ignores.
const CommandInterpreter::Keyword* CommandInterpreter::find(std::string_view text) {
    for (const Keyword& k : kKeywords) {
        if (k.whole ? matchWhole(text, k.word) : matchLeading(text, k.word)) {
            return &k;
        }
    }
    return nullptr;
}

void CommandInterpreter::ProcessWord(std::string_view text) {
    if (const Keyword* k = find(text)) {
        (this->*k->run)(text);
    }
}

const char* CommandInterpreter::keywordOf(std::string_view text) {
    const Keyword* k = find(text);
    return k != nullptr ? k->word : nullptr;
}

std::vector<const char*> CommandInterpreter::keywords() {
    std::vector<const char*> words;
    for (const Keyword& k : kKeywords) {
        words.push_back(k.word);
    }
    return words;
}

void CommandInterpreter::reply(std::string_view keyword, std::string_view field) {
    std::string text(keyword);
    text.push_back(' ');
    text.append(field);
    ports_.sender.send(makeFrame(text));
}

void CommandInterpreter::replyWithId(std::string_view keyword) {
    reply(keyword, numberText(state_.PlayId));
}

// A path of exactly kMaxPath bytes still passes. Callers check before their first engine call, so
// a refused path leaves the engine untouched.
void CommandInterpreter::checkPathLength(std::string_view path) {
    if (path.size() > player::kMaxPath) {
        throw Failure(std::string(player::kPathTooLong) + " (" + numberText(path.size()) + ")");
    }
}

// Blocks the caller with no time limit, asking again after each sleep until the engine reports the
// buffer as initialized.
void CommandInterpreter::waitUntilLoaded() {
    while (ports_.engine.IsBufInitialized(kBuffer) == 0) {
        ports_.sleeper.sleep1ms();
    }
}

// The volume is set anew on each start because a fade leaves it at -10000. A VOLUME sent before
// PLAY is therefore overridden.
void CommandInterpreter::startPlay() {
    ports_.engine.VolumeBuf(kBuffer, kFullVolume);
    ports_.engine.PlayBuf(kBuffer, 0);
    ports_.watcher.setWatcherEnabled(true);
    replyWithId("PLAY");
}

// The id is taken over even when a buffer exists and the rest is skipped, so later replies carry
// the new id. Each flag is set right after its engine call, so that a throw further on leaves the
// state matching what was done. SIZE is sent before the wait for loading, PREPARE_OK after it.
void CommandInterpreter::speed(std::string_view text) {
    const SplitParam param = splitAtFirstBlank(paramFrom(text, 7));
    state_.PlayId = parseNumber(param.first);
    if (!state_.empty()) {
        return;
    }
    checkPathLength(param.rest);
    Engine& engine = ports_.engine;
    const WindowId window = ports_.window.nativeId();
    engine.InitPrimary(window);
    state_.PrimaryReady = true;
    engine.SetHigh(window);
    ports_.pump.processEvents();
    engine.CreateBuf(window, kBuffer, std::string(param.rest), state_.BufferSizeSetting);
    state_.BufferCreated = true;
    engine.PrepareBuf(kBuffer);
    state_.BufferPrepared = true;
    const std::int32_t soundSize = engine.SizeFileBuffer(kBuffer);
    reply("SIZE", numberText(state_.PlayId) + " " + numberText(soundSize));
    waitUntilLoaded();
    replyWithId("PREPARE_OK");
    startPlay();
}

// A repeated INITP does nothing until DESTP has cleared PrimaryReady.
void CommandInterpreter::initp(std::string_view) {
    if (!state_.empty() || state_.PrimaryReady) {
        return;
    }
    ports_.engine.InitPrimary(ports_.window.nativeId());
    state_.PrimaryReady = true;
}

void CommandInterpreter::high(std::string_view) {
    ports_.engine.SetHigh(ports_.window.nativeId());
}

void CommandInterpreter::create(std::string_view text) {
    if (!state_.empty()) {
        return;
    }
    const std::string_view path = paramFrom(text, 8);
    checkPathLength(path);
    ports_.pump.processEvents();
    ports_.engine.CreateBuf(ports_.window.nativeId(), kBuffer, std::string(path),
                            state_.BufferSizeSetting);
    state_.BufferCreated = true;
}

void CommandInterpreter::prepare(std::string_view text) {
    if (!state_.created()) {
        return;
    }
    ports_.engine.PrepareBuf(kBuffer);
    waitUntilLoaded();
    state_.BufferPrepared = true;
    // The parameter text begins with the blank after the keyword: the reply echoes it.
    const std::string_view param = paramFrom(text, 8);
    // reply adds a blank of its own, so "PREPARE 5" is answered with two blanks before the 5.
    reply("PREPARE_OK", param);
    state_.PlayId = parseNumber(param);
}

void CommandInterpreter::play(std::string_view) {
    if (state_.prepared()) {
        startPlay();
    }
}

// With BufferPrepared cleared, the buffer stays created but needs another PREPARE before PLAY is
// accepted.
void CommandInterpreter::stop(std::string_view) {
    if (!state_.prepared()) {
        return;
    }
    ports_.engine.StopBuf(kBuffer);
    state_.BufferPrepared = false;
    ports_.watcher.setWatcherEnabled(false);
    replyWithId("STOP");
}

void CommandInterpreter::destroy(std::string_view) {
    if (state_.empty()) {
        return;
    }
    ports_.engine.DestroyBuf(kBuffer);
    state_.BufferCreated = false;
    state_.BufferPrepared = false;
}

// Echoes the parameter as sent, where SPEED puts PlayId in its SIZE reply.
void CommandInterpreter::size(std::string_view text) {
    if (state_.empty()) {
        return;
    }
    const std::int32_t soundSize = ports_.engine.SizeFileBuffer(kBuffer);
    reply("SIZE", std::string(paramFrom(text, 6)) + " " + numberText(soundSize));
}

void CommandInterpreter::destp(std::string_view) {
    if (!state_.PrimaryReady) {
        return;
    }
    ports_.engine.DestroyPrimary();
    replyWithId("DESTROY_OK");
    state_.PrimaryReady = false;
}

void CommandInterpreter::hide(std::string_view) {
    ports_.window.minimise();
}

void CommandInterpreter::close(std::string_view) {
    ports_.window.closeWindow(CloseReason::Requested);
}

// The console sends attenuation as a positive number: 600 becomes -600 for the engine, and 0 is
// full volume.
void CommandInterpreter::volume(std::string_view text) {
    if (state_.prepared()) {
        ports_.engine.VolumeBuf(kBuffer, negated(parseNumber(paramFrom(text, 8))));
    }
}

void CommandInterpreter::fadeout(std::string_view text) {
    if (!state_.prepared()) {
        return;
    }
    ports_.watcher.setWatcherEnabled(false);
    const std::int32_t ms = parseNumber(paramFrom(text, 9));
    // Checked before the division below, since dividing an integer by zero is undefined.
    if (ms == 0) {
        throw Failure::divisionByZero();
    }
    // One step is made per sleep of 1 ms. For 3000 ms the step is 10000 / 3000 = 3, and 3334 steps
    // end at 10002. Above 10000 ms the quotient is 0 and is raised to 1, so a fade has at most
    // 10001 steps; a negative time gives that slowest fade too.
    const std::int32_t step = std::max(kFadeRange / ms, 1);
    std::int32_t sum = 0;
    do {
        sum += step;
        ports_.engine.VolumeBuf(kBuffer, -sum);
        ports_.sleeper.sleep1ms();
    } while (sum <= kFadeRange);
    // The loop's last step went past 10000, so the volume is brought back to the lowest value
    // before the stop. BufferPrepared stays set, unlike after STOP, so PLAY can start the buffer
    // again.
    ports_.engine.VolumeBuf(kBuffer, kSilence);
    ports_.engine.StopBuf(kBuffer);
    replyWithId("END");
}

void CommandInterpreter::balanco(std::string_view text) {
    if (state_.prepared()) {
        ports_.engine.BalancoBuf(kBuffer, parseNumber(paramFrom(text, 8)));
    }
}

void CommandInterpreter::frequen(std::string_view text) {
    if (state_.prepared()) {
        ports_.engine.FrequencBuf(kBuffer, parseNumber(paramFrom(text, 8)));
    }
}

void CommandInterpreter::bufsize(std::string_view text) {
    if (state_.prepared()) {
        // Keeps the low 16 bits: 70000 becomes 4464. The setting is read only when a buffer is
        // created, so it takes effect with the next CREATE or SPEED, not on the present buffer.
        state_.BufferSizeSetting = static_cast<std::uint16_t>(parseNumber(paramFrom(text, 8)));
    }
}

} // namespace plenx
