// The system's error number behind a Qt socket error, for the platform's
// socket failure texts.
#pragma once

#include <QAbstractSocket>

namespace plenx {

// errno for the error (ECONNREFUSED for a refused connect); a name that does not
// resolve gives the resolver's EAI_NONAME, as no errno stands for it.
int socketErrorNumber(QAbstractSocket::SocketError error);

} // namespace plenx
