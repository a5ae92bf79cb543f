// The player's command interpreter: ProcessWord takes one frame text, checks it
// against the player's state, drives the engine and sends the status replies.
#pragma once

#include "client/PlayerPorts.h"
#include "client/PlayerState.h"

#include <string>
#include <string_view>
#include <vector>

namespace plenx {

class CommandInterpreter {
public:
    CommandInterpreter(PlayerState& state, const PlayerPorts& ports);

    // A command that does not fit the state is dropped: nothing called, nothing
    // sent. A bad number throws its Failure; what came before it stays done.
    void ProcessWord(std::string_view text);

    // The keyword of the command that a frame text is, or null for none.
    static const char* keywordOf(std::string_view text);
    // Every command's keyword.
    static std::vector<const char*> keywords();

private:
    using Command = void (CommandInterpreter::*)(std::string_view text);
    struct Keyword {
        const char* word;
        bool whole; // whole match, else leading match
        Command run;
    };
    static const Keyword kKeywords[];
    static const Keyword* find(std::string_view text);

    void speed(std::string_view text);
    void initp(std::string_view text);
    void high(std::string_view text);
    void create(std::string_view text);
    void prepare(std::string_view text);
    void play(std::string_view text);
    void stop(std::string_view text);
    void destroy(std::string_view text);
    void size(std::string_view text);
    void destp(std::string_view text);
    void hide(std::string_view text);
    void close(std::string_view text);
    void volume(std::string_view text);
    void fadeout(std::string_view text);
    void balanco(std::string_view text);
    void frequen(std::string_view text);
    void bufsize(std::string_view text);

    void waitUntilLoaded();
    void startPlay();
    void reply(std::string_view keyword, std::string_view field);
    void replyWithId(std::string_view keyword);
    static void checkPathLength(std::string_view path);

    PlayerState& state_;
    PlayerPorts ports_;
};

} // namespace plenx
