/*
 * Updates the ClientTable from the text of a player's frame: the keyword at its start picks the
 * branch, and the slot number after it picks the entry. The positions passed to paramFrom are the
 * keyword's length plus two, such as 12 for "PREPARE_OK".
 */
#include "server/ReplyInterpreter.h"

#include "protocol/Frame.h"
#include "protocol/NumberText.h"

namespace plenx::server {

void ReplyInterpreter::ProcessWord(const std::string& text) {
    if (matchLeading(text, "PREPARE_OK")) {
        table_.at(parseNumber(paramFrom(text, 12)));
    }
    if (matchLeading(text, "PLAY")) {
        const std::int32_t n = parseNumber(paramFrom(text, 6));
        // A repeated PLAY for a slot already playing leaves its stopwatch running instead of
        // starting it again.
        if (!table_.at(n).Playing) {
            engine_.SetCron(n);
            table_.at(n).Playing = true;
        }
    }
    if (matchLeading(text, "END")) {
        table_.at(parseNumber(paramFrom(text, 5))).Playing = false;
    }
    if (matchLeading(text, "STOP")) {
        table_.at(parseNumber(paramFrom(text, 6))).Playing = false;
    }
    if (matchLeading(text, "SIZE")) {
        // The size is converted before the number, so a bad size fails first.
        const SplitParam param = splitAtFirstBlank(paramFrom(text, 6));
        const std::int32_t size = parseNumber(param.rest);
        table_.at(parseNumber(param.first)).SoundSize = size;
    }
}

} // namespace plenx::server
