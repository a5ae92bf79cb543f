// The console's figures for Prometheus: frames counted as they pass on the
// console's thread, and rendered there with the connection list and the
// client table into the text that the metrics server's thread serves.
#pragma once

#include "server/ClientTable.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace plenx::server {

class ConsoleMetrics {
public:
    ConsoleMetrics();

    // A frame text sent to a player, or received from one.
    void commandSent(std::string_view text);
    void replyReceived(std::string_view text);

    // Every figure but the process's own.
    std::string render(std::size_t playersConnected, const ClientTable& table) const;

private:
    std::map<std::string, double> sent_;
    std::map<std::string, double> received_;
};

} // namespace plenx::server
