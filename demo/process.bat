#!/bin/sh
# Lists this user's Sound Plenx processes into process.txt, next to this
# script, for the console's priority booster. A process is listed only when
# it runs this installation's programs: the player that Client.exe here links
# to, or the console installed beside it. Another program of the same name, or
# a process of another user, is never listed, so the booster never touches it.
# One line per process: its name, a tab, its process id, a tab, and the title
# by which the console finds it ("Server Sound PLENX" for the console, "Plenx
# Cliente" for a player); CR LF line ends. The list is written to a temporary
# file and renamed into place, so that the console never reads half a list.
set -u
cd "$(dirname "$0")" || exit 1
player=$(readlink -f Client.exe) || exit 1
console=$(dirname "$player")/Server
tmp=$(mktemp process.txt.XXXXXX) || exit 1
# ps shows control characters in names as "?", so no name holds a tab.
if ps -u "$(id -u)" -o pid= -o comm= | while read -r pid name; do
    case $name in
    Server | Client | Client.exe) ;;
    *) continue ;;
    esac
    # The running executable itself, whatever the process calls itself; one
    # replaced on disk while it runs (an update) is still this installation's.
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
    case ${exe%" (deleted)"} in
    "$console") title="Server Sound PLENX" ;;
    "$player") title="Plenx Cliente" ;;
    *) continue ;;
    esac
    printf '%s\t%s\t%s\r\n' "$name" "$pid" "$title"
done >"$tmp" && mv -f "$tmp" process.txt; then
    exit 0
fi
rm -f "$tmp"
exit 1
