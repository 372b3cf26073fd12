#!/usr/bin/env bash
# What the program writes into its working directory, where it runs in the source tree (./run), is left
# out of git: the table, the manual override's state, and what a save that died leaves of either.
# Usage: test_ignored_files.sh SOURCES. Exit code 77: SOURCES is not a git work tree.
set -euo pipefail
cd "$1"
if ! command -v git >/dev/null || ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "SKIP: $1 is not a git work tree"
    exit 77
fi
status=0
for file in Recette0.txt Recette0.txt.4242-0.tmp programmateur.state programmateur.state.4242-0.tmp; do
    if ! git check-ignore -q --no-index "$file"; then
        echo "FAIL: git does not ignore $file" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "PASS: the program's files are ignored"
exit "$status"
