#!/usr/bin/env bash
# Runs tests side by side, as one test that passes only when every one of them passes. It serves the tests
# that spend their time waiting on real seconds (switchings on second boundaries, a broker stopped for
# 10 s): each needs a processor for a few percent of its run, so one at a time they would hold CTest's
# slots while the processors sit idle.
#
#   side_by_side.sh [--jobs N] --test NAME SECONDS COMMAND... [--test NAME SECONDS COMMAND...]...
#
# At most N tests run at once (with N = 0, the default, all of them), started in the order given; each
# has SECONDS to end. One line tells how each test ended, and the output of each test that failed follows.
set -uo pipefail

jobs=0
if [ "${1:-}" = --jobs ]; then
    jobs="$2"
    shift 2
fi
names=()
limits=()
commands=() # each command's words, quoted for eval
while [ $# -gt 0 ]; do
    if [ "$1" != --test ] || [ $# -lt 4 ]; then
        echo "side_by_side.sh: expected --test NAME SECONDS COMMAND..." >&2
        exit 2
    fi
    names+=("$2")
    limits+=("$3")
    shift 3
    words=()
    while [ $# -gt 0 ] && [ "$1" != --test ]; do
        words+=("$(printf '%q' "$1")")
        shift
    done
    commands+=("${words[*]}")
done

work="$(mktemp -d)"
declare -A member_of_pid=()
started=()
ended=()
statuses=()
end_all() {
    for pid in "${!member_of_pid[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    wait
    rm -rf "$work"
}
trap end_all EXIT
trap 'exit 143' TERM INT

running=0
next=0
count=${#names[@]}
while ((next < count || running > 0)); do
    while ((next < count && (jobs == 0 || running < jobs))); do
        # timeout ends a test that outlives its time, with every process the test started.
        eval "timeout --kill-after=5 ${limits[next]} ${commands[next]}" >"$work/$next.log" 2>&1 </dev/null &
        member_of_pid[$!]=$next
        started[next]=${EPOCHREALTIME/./} # microseconds, without starting a process
        running=$((running + 1))
        next=$((next + 1))
    done
    status=0
    unset pid
    wait -n -p pid || status=$?
    [ -n "${pid:-}" ] || continue
    member=${member_of_pid[$pid]}
    unset "member_of_pid[$pid]"
    ended[member]=${EPOCHREALTIME/./}
    statuses[member]=$status
    running=$((running - 1))
done

failed=0
for ((i = 0; i < count; i++)); do
    centiseconds=$(((ended[i] - started[i] + 5000) / 10000))
    printf -v seconds '%d.%02d' $((centiseconds / 100)) $((centiseconds % 100))
    if [ "${statuses[i]}" -eq 0 ]; then
        echo "Passed  ${names[i]} (${seconds} s)"
    elif [ "${statuses[i]}" -eq 124 ]; then
        echo "Failed  ${names[i]}: not ended within ${limits[i]} s"
        failed=$((failed + 1))
    else
        echo "Failed  ${names[i]}: exit status ${statuses[i]} after ${seconds} s"
        failed=$((failed + 1))
    fi
done
for ((i = 0; i < count; i++)); do
    [ "${statuses[i]}" -ne 0 ] || continue
    echo
    echo "=== ${names[i]}: ${commands[i]}"
    cat "$work/$i.log"
done
echo "$((count - failed)) of $count tests passed side by side."
[ "$failed" -eq 0 ]
