// Texts of the player that the operator sees, and its fixed names.
#pragma once

#include "protocol/FrameIntake.h"

#include <cstddef>

namespace plenx::player {

inline constexpr const char* kConfigFile = "tonbreq.ini";
inline constexpr const char* kWindowCaption = "Plenx Server  Drelvix";
inline constexpr int kWindowWidth = 326;
inline constexpr int kWindowHeight = 39;
inline constexpr const char* kConnectionErrorBox =
    "DRELVIX SERVER SOUND PLENX: Nao foi possivel estabelecer uma conexao...";

// The engine's path field holds 200 characters; a longer path is refused, never cut.
inline constexpr std::size_t kMaxPath = 200;
inline constexpr const char* kPathTooLong = "Path longer than 200 characters";
using plenx::kFrameTooLong; // one text for both programs, beside the limit

} // namespace plenx::player
