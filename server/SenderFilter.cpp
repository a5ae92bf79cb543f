/*
 * Decides by address whether a sender may give commands. The constructor turns the loopback
 * networks and each readable allow-list entry into a 16-byte address with a prefix length; allows
 * converts the sender's address the same way and looks for a network that contains it. With IPv4
 * stored in its mapped form, one bitwise comparison serves both families.
 */
#include "server/SenderFilter.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>

namespace plenx::server {

namespace {

constexpr int kMappedPrefix = 96; // the ::ffff:0:0/96 that holds IPv4

// The address as 16 bytes, IPv4 mapped; false when it is no address literal.
bool addressBytes(const std::string& text, std::array<std::uint8_t, 16>& bytes, bool& v4) {
    in_addr four{};
    if (::inet_pton(AF_INET, text.c_str(), &four) == 1) {
        bytes.fill(0);
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, &four, 4);
        v4 = true;
        return true;
    }
    v4 = false;
    return ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

SenderFilter::SenderFilter(std::string_view allowList) {
    for (const char* loopback : {"127.0.0.0/8", "::1/128"}) {
        Network network;
        parse(loopback, network);
        networks_.push_back(network);
    }
    while (!allowList.empty()) {
        const auto comma = allowList.find(',');
        const std::string_view entry = trimmed(allowList.substr(0, comma));
        // Drops the entry with its comma; after the last entry nothing is left and the loop ends.
        allowList.remove_prefix(comma == std::string_view::npos ? allowList.size() : comma + 1);
        if (entry.empty()) {
            continue;
        }
        Network network;
        if (parse(entry, network)) {
            networks_.push_back(network);
        } else {
            problems_.emplace_back(entry);
        }
    }
}

bool SenderFilter::parse(std::string_view text, Network& network) {
    const auto slash = text.find('/');
    bool v4 = false;
    if (!addressBytes(std::string(text.substr(0, slash)), network.bytes, v4)) {
        return false;
    }
    const int width = v4 ? 32 : 128;
    int prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(bits.begin(), bits.end(), prefix);
        // The digits must fill the whole rest, so "/", "/24x" and an IPv4 "/33" make the entry
        // unreadable.
        if (bits.empty() || error != std::errc() || end != bits.end() || prefix < 0 ||
            prefix > width) {
            return false;
        }
    }
    // An IPv4 prefix counts from the end of the mapped part: /24 becomes 120. IPv6 text, mapped or
    // not, keeps its prefix as written.
    network.prefix = v4 ? kMappedPrefix + prefix : prefix;
    return true;
}

bool SenderFilter::contains(const Network& network, const std::array<std::uint8_t, 16>& address) {
    for (int bit = 0; bit < network.prefix; ++bit) {
        // Bits run from the highest of byte 0: bit 10 is byte 1 with mask 0x20. A prefix of 0
        // compares nothing and contains every address.
        const int mask = 0x80 >> (bit % 8);
        if ((network.bytes[bit / 8] & mask) != (address[bit / 8] & mask)) {
            return false;
        }
    }
    return true;
}

bool SenderFilter::allows(std::string_view address) const {
    std::array<std::uint8_t, 16> bytes{};
    bool v4 = false;
    // Text that is no address literal, such as a host name, is refused.
    if (!addressBytes(std::string(address), bytes, v4)) {
        return false;
    }
    for (const Network& network : networks_) {
        if (contains(network, bytes)) {
            return true;
        }
    }
    return false;
}

} // namespace plenx::server
