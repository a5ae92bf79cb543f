/*
 * Keeps one entry per slot in a fixed array, with each lookup range-checked before the number is
 * cast to an unsigned index.
 */
#include "server/ClientTable.h"

#include "platform/Failure.h"

namespace plenx::server {

void ClientTable::clear() {
    entries_.fill(ClientEntry{});
}

ClientEntry& ClientTable::at(std::int32_t n) {
    return entries_[static_cast<std::size_t>(checkedRange(n, 0, kSlots - 1))];
}

const ClientEntry& ClientTable::at(std::int32_t n) const {
    return entries_[static_cast<std::size_t>(checkedRange(n, 0, kSlots - 1))];
}

} // namespace plenx::server
