// Reports to the operator: the default exception report, the player's error
// box, and the copy of both (and of the console's log) to terminal streams.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace plenx {

// The report's text: "." is appended when the message's last character sorts after ".".
std::string reportText(std::string_view message);

// True when Qt runs without a screen ("offscreen" or "minimal"): reports then
// go to standard error only and count as confirmed at once.
bool isHeadless();

// The default exception report: caption "Sound Plenx", critical icon, one OK.
void showReport(std::string_view message);

// A modal error box with caption "Error" (the player's connection box).
void showErrorBox(std::string_view text);

// One line on standard output, escaped (the console's log copy). Like the
// reports' copy on standard error, it is dropped when the stream cannot take
// it at once.
void logLine(std::string_view line);

// The default exception report for a failure, then its context line, if any,
// on standard error.
void showFailure(const std::exception& failure);

// One line on standard error, escaped and set in by two blanks under the
// report before it: where the failure happened. Nothing when empty.
void writeContext(std::string_view line);

// One line on standard error, escaped: what a program says of itself.
void writeNote(std::string_view line);

// The handler guard: runs one handler body; a failure that ends it is shown
// by the default exception report and never reaches Qt's event loop.
void runGuarded(const std::function<void()>& body);

} // namespace plenx
