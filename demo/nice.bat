#!/bin/sh
# Gives one process the high priority class, here the nice value -10.
# Usage: nice.bat PID HIGH
# Only a decimal process id is accepted; a refusal by the system is said in one
# line on standard error.
set -u
pid=${1-}
class=${2-}
case $pid in
'' | *[!0-9]*)
    echo "nice.bat: not a process id: '$pid'" >&2
    exit 2
    ;;
esac
if [ "$class" != HIGH ]; then
    echo "nice.bat: unknown priority class: '$class'" >&2
    exit 2
fi
# One line: renice's own reason goes into it.
if ! why=$(renice -n -10 -p "$pid" 2>&1 >/dev/null); then
    echo "nice.bat: the system refused to give process $pid the high priority class: ${why##*: }" >&2
    exit 1
fi
