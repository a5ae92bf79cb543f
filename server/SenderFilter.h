// Which senders the console takes remote commands from: loopback (127.0.0.0/8
// and ::1) always, and the networks of an allow-list ("192.0.2.0/24,
// 2001:db8::/32, 198.51.100.7"). IPv4 senders seen through an IPv6 socket
// (::ffff:a.b.c.d) count as IPv4.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::server {

class SenderFilter {
public:
    // Entries that cannot be read are left out and listed in problems().
    explicit SenderFilter(std::string_view allowList);

    bool allows(std::string_view address) const;
    const std::vector<std::string>& problems() const { return problems_; }

private:
    struct Network {
        std::array<std::uint8_t, 16> bytes{}; // IPv4 as ::ffff:a.b.c.d
        int prefix = 0;                       // in bits of the 128
    };
    static bool parse(std::string_view text, Network& network);
    static bool contains(const Network& network, const std::array<std::uint8_t, 16>& address);

    std::vector<Network> networks_;
    std::vector<std::string> problems_;
};

} // namespace plenx::server
