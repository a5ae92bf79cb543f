/*
 * Compares the whole argument list, so `--help` beside another word prints nothing and returns
 * false.
 */
#include "platform/HelpOption.h"

#include <cstdio>
#include <cstring>

namespace plenx {

bool printedHelp(int argc, char** argv, const char* usage) {
    if (argc != 2 || std::strcmp(argv[1], "--help") != 0) {
        return false;
    }
    std::fputs(usage, stdout);
    return true;
}

} // namespace plenx
