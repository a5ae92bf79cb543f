// 8-bit texts (frame texts, file names) as the window shows them.
#pragma once

#include <QString>

#include <string>

namespace plenx::server {

// UTF-8 where the bytes are valid UTF-8, else Latin-1: every byte shows.
QString displayText(const std::string& bytes);

} // namespace plenx::server
