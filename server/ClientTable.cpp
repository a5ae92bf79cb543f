#include "server/ClientTable.h"

#include "platform/Failure.h"

namespace plenx::server {

void ClientTable::clear() {
    entries_.fill(ClientEntry{});
}

ClientEntry& ClientTable::at(std::int32_t n) {
    return entries_[static_cast<std::size_t>(checkedRange(n, 0, 7))];
}

const ClientEntry& ClientTable::at(std::int32_t n) const {
    return entries_[static_cast<std::size_t>(checkedRange(n, 0, 7))];
}

} // namespace plenx::server
