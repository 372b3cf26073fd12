#!/usr/bin/env bash
# What `cmake --install BUILD --prefix DIR` installs besides the programs goes under DIR, the service's
# unit, settings and list of drivers included, for a user without root: the install scripts of packaging/
# run as such a user (nobody, when the test runs as root) with a fresh folder as the prefix.
# Usage: test_install_prefix.sh BUILD. Exit code 77: nobody cannot read the build.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chown nobody "$prefix"
    if ! "${as_user[@]}" test -r "$build/packaging/cmake_install.cmake"; then
        echo "SKIP: the user nobody cannot read $build"
        exit 77
    fi
fi
env -u DESTDIR "${as_user[@]}" cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$build/packaging/cmake_install.cmake"
for file in lib/systemd/system/programmateur.service etc/default/programmateur \
    lib/modules-load.d/programmateur.conf share/man/man1/programmateurd.1.gz \
    share/applications/programmateur.desktop; do
    if [ ! -f "$prefix/$file" ]; then
        echo "FAIL: $file is not under the prefix; installed:" >&2
        (cd "$prefix" && find . -type f) >&2
        exit 1
    fi
done
echo "PASS: the service's files are installed under the prefix, without root"
