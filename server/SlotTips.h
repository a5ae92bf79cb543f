// The tooltips of the slot items of "Cliente": which player holds each slot.
#pragma once

#include "server/ConnectionList.h"

#include <string>

namespace plenx::server {

// "192.0.2.7:40312, connected since 2026-12-16 06:45:12" (local time) for the
// connection at position slot, "no player" when there is none.
std::string slotTip(const ConnectionList& connections, std::size_t slot);

} // namespace plenx::server
