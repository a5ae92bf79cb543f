/*
 * Decodes bytes for display; validity is tested on the whole text, so one bad byte makes all of it
 * Latin-1.
 */
#include "server/DisplayText.h"

#include <QUtf8StringView>

namespace plenx::server {

QString displayText(const std::string& bytes) {
    const auto size = static_cast<qsizetype>(bytes.size());
    if (QUtf8StringView(bytes.data(), size).isValidUtf8()) {
        return QString::fromUtf8(bytes.data(), size);
    }
    return QString::fromLatin1(bytes.data(), size);
}

} // namespace plenx::server
