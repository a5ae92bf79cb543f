/*
 * Looks a Qt socket error up in a constant table and gives the system's number for it.
 */
#include "client/SocketErrors.h"

#include <cerrno>
#include <netdb.h>
#include <utility>

namespace plenx {

namespace {
// Most rows are errno values, but EAI_NONAME is a getaddrinfo code, whose text comes from
// gai_strerror and not strerror.
constexpr std::pair<QAbstractSocket::SocketError, int> kErrorNumbers[] = {
    {QAbstractSocket::ConnectionRefusedError, ECONNREFUSED},
    {QAbstractSocket::RemoteHostClosedError, ECONNRESET},
    {QAbstractSocket::HostNotFoundError, EAI_NONAME},
    {QAbstractSocket::SocketAccessError, EACCES},
    {QAbstractSocket::SocketResourceError, EMFILE},
    {QAbstractSocket::SocketTimeoutError, ETIMEDOUT},
    {QAbstractSocket::DatagramTooLargeError, EMSGSIZE},
    {QAbstractSocket::NetworkError, ENETUNREACH},
    {QAbstractSocket::AddressInUseError, EADDRINUSE},
    {QAbstractSocket::SocketAddressNotAvailableError, EADDRNOTAVAIL},
    {QAbstractSocket::UnsupportedSocketOperationError, EOPNOTSUPP},
};
} // namespace

int socketErrorNumber(QAbstractSocket::SocketError error) {
    for (const auto& [qtError, number] : kErrorNumbers) {
        if (qtError == error) {
            return number;
        }
    }
    // Errors without a row, such as the proxy and TLS ones, end here.
    return EIO;
}

} // namespace plenx
