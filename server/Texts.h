// The console's own texts and fixed names, each in one place.
#pragma once

#include <array>

namespace plenx::server {

inline constexpr const char* kWindowCaption = "Server Sound PLENX";
inline constexpr const char* kLogPrefix = "Recebendo: ";

// Search keys of the priority booster: the console's caption, and the players'.
inline constexpr const char* kServerKey = kWindowCaption;
inline constexpr const char* kClientKey = "Plenx Cliente";

// The console's fixed folder and what it holds, in their Windows form.
inline constexpr const char* kDemoFolder = "c:\\PlenxDemo\\";
inline constexpr const char* kProcessBat = "c:\\PlenxDemo\\process.bat";
inline constexpr const char* kProcessTxt = "c:\\PlenxDemo\\process.txt";
inline constexpr const char* kNiceBat = "c:\\PlenxDemo\\nice.bat";
inline constexpr const char* kClientExe = "c:\\PlenxDemo\\Client.exe";
inline constexpr const char* kBrowserStart = "C:\\";
inline constexpr const char* kNiceTooLong = "Parameter text too long for nice.bat: ";

// Tooltips of the slot items: "<address>, connected since <local time>", or none there.
inline constexpr const char* kSlotConnected = ", connected since ";
inline constexpr const char* kSlotEmpty = "no player";

// A frame cannot carry a name holding its own brackets.
inline constexpr const char* kNameCannotBeSent =
    "The file name holds \"<\" or \">\" and cannot be sent";

inline constexpr int kPort = 1032;
inline constexpr int kListenQueue = 5;
inline constexpr int kSlots = 8;

inline constexpr std::array<const char*, kSlots> kSlotItems = {"1", "2", "3", "4",
                                                               "5", "6", "7", "8"};

} // namespace plenx::server
