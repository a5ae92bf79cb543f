#!/bin/sh
# Lists this machine's processes into process.txt, next to this script, for
# the console's priority booster. One line per process: its name, a tab, its
# process id, a tab, and the title by which the console finds it ("Server Sound
# PLENX" for the console, "Plenx Cliente" for a player, else nothing); CR LF
# line ends. The list is written to a temporary file and renamed into place,
# so that the console never reads half a list.
set -u
cd "$(dirname "$0")" || exit 1
tmp=$(mktemp process.txt.XXXXXX) || exit 1
# ps shows control characters in names as "?", so no name holds a tab.
if ps -e -o pid= -o comm= | while read -r pid name; do
    case $name in
    Server) title="Server Sound PLENX" ;;
    Client | Client.exe) title="Plenx Cliente" ;;
    *) title="" ;;
    esac
    printf '%s\t%s\t%s\r\n' "$name" "$pid" "$title"
done >"$tmp" && mv -f "$tmp" process.txt; then
    exit 0
fi
rm -f "$tmp"
exit 1
