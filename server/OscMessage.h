// A message the console sends over Open Sound Control, where it goes, and the
// one way out.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace plenx::server {

struct OscTarget {
    std::string host; // as the sender's address was seen
    std::uint16_t port = 0;
    bool operator==(const OscTarget&) const = default;
};

struct OscMessage {
    std::string path;
    std::vector<std::variant<std::string, float>> args;
};

class OscOut {
public:
    virtual ~OscOut() = default;
    virtual void send(const OscTarget& to, const OscMessage& message) = 0;
};

} // namespace plenx::server
