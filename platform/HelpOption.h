// The one command-line word the programs take: `--help` alone prints a usage
// text and ends the program; every other argument is ignored.
#pragma once

namespace plenx {

// True when the arguments are exactly `--help`: `usage` has then been printed
// on standard output.
bool printedHelp(int argc, char** argv, const char* usage);

} // namespace plenx
