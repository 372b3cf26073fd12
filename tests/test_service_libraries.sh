#!/usr/bin/env bash
# The service runs where there is no window system: programmateurd and every library it loads link no Qt
# GUI module and no library of X11, Wayland, OpenGL or fonts; and libmosquitto, with OpenSSL, waits for
# --mqtt. Usage: test_service_libraries.sh PROGRAM
set -euo pipefail
program="$1"
libraries=$(ldd "$program")
echo "$libraries"
for needed in libQt6Core libQt6SerialPort libsystemd; do
    if ! grep -q "$needed" <<<"$libraries"; then
        echo "FAIL: $program does not load $needed" >&2
        exit 1
    fi
done
if grep -E 'libQt6(Gui|Widgets|OpenGL|Xcb|DBus)|libX[0-9a-z]|libxcb|libwayland|libGL|libEGL|libOpenGL|libxkb|libfontconfig|libfreetype' <<<"$libraries"; then
    echo "FAIL: $program loads a library of a window system (above)" >&2
    exit 1
fi
if grep -E 'libmosquitto|libssl|libcrypto' <<<"$libraries"; then
    echo "FAIL: $program loads the remote control's libraries at its start (above)" >&2
    exit 1
fi
if grep -q 'not found' <<<"$libraries"; then
    echo "FAIL: a library of $program is missing" >&2
    exit 1
fi
echo "PASS: $program loads no window system, and MQTT only when asked"
