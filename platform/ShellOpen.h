// The shell's open request: start a file as a detached, hidden process.
#pragma once

#include <string>
#include <vector>

namespace plenx {

// The argument vector that shellOpen runs: a file ending ".bat" runs under
// /bin/sh; a missing file ending ".exe" runs the same name without ".exe";
// the parameter text is split at blanks and never passed through a shell.
std::vector<std::string> shellCommand(const std::string& file, const std::string& params);

// Starts the command in the working folder, detached (its own session, never
// a zombie of ours), standard input from /dev/null, standard output and error
// inherited. The result is not examined, as a shell's open request.
void shellOpen(const std::string& file, const std::string& params, const std::string& workDir);

} // namespace plenx
