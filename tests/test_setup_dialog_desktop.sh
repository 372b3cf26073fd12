#!/usr/bin/env bash
# The setup dialog under a real window manager opens centred on the main window, its frame on the main
# window's frame, both ways; both windows show the program's icon. Only a window manager draws frames, so
# this runs the program on a virtual display with openbox, then answers the dialog and closes the program
# as a user would.
#
#   test_setup_dialog_desktop.sh PROGRAM RELAY-EMULATOR
set -euo pipefail
program_file="$(realpath "$1")"
emulator_file="$(realpath "$2")"
source "$(dirname "$0")/../scripts/desktop.sh"

work="$(mktemp -d)"
cleanup() {
    desktop_end
    wait || true
    rm -rf "$work"
}
trap cleanup EXIT

# The other tests run Qt offscreen; this one needs the display.
unset QT_QPA_PLATFORM
# On the display Qt loads the system's D-Bus library, whose allocations outlive the program: in the
# sanitizer build they are no finding of this program's.
printf 'leak:libdbus-1.so\n' >"$work/leaks.supp"
export LSAN_OPTIONS="suppressions=$work/leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

desktop_start
desktop_emulator "$emulator_file" "$work/emulator.log"
desktop_schedule "$work/Recette0.txt"
desktop_program "$program_file" "$work"
setup="$(desktop_window Setup 20)"
main="$(desktop_window 'Programmateur journalier' 20)"

# How far the dialog's centre lies from the main window's, in half pixels, as "x y".
centre_offset() {
    local mx my mw mh sx sy sw sh
    read -r mx my mw mh < <(desktop_frame "$main")
    read -r sx sy sw sh < <(desktop_frame "$setup")
    echo "$((2 * sx + sw - 2 * mx - mw)) $((2 * sy + sh - 2 * my - mh))"
}

# The dialog may still be on its way to its place: wait at most 5 s for it to arrive. Half a pixel is
# what an odd difference of sizes leaves.
centred=false
for _ in $(seq 50); do
    read -r dx dy < <(centre_offset) || true
    if [ -n "${dy:-}" ] && ((dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1)); then
        centred=true
        break
    fi
    sleep 0.1
done
echo "main window frame: $(desktop_frame "$main"); setup dialog frame: $(desktop_frame "$setup")"
echo "dialog centre from the main window's centre, in half pixels: ${dx:-?} ${dy:-?}"
$centred || { echo "FAIL: the setup dialog is not centred on the main window" >&2; exit 1; }

# Both windows show the program's icon (the dialog has it from the application), and the dialog offers no
# maximise.
for window in "$main" "$setup"; do
    xprop -id "$window" _NET_WM_ICON | grep 'Icon (128 x 128)' >/dev/null ||
        { echo "FAIL: the window $window does not show the program's icon" >&2; exit 1; }
done
if xprop -id "$setup" _NET_WM_ALLOWED_ACTIONS | grep MAXIMIZE >/dev/null; then
    echo "FAIL: the setup dialog offers to maximise" >&2
    exit 1
fi

# Answer the dialog and close the program; it must end by itself.
desktop_type_port "$port"
desktop_setup_ok
desktop_close_main
for _ in $(seq 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$program" 2>/dev/null; then
    echo "FAIL: the program did not end within 10 s of closing its window" >&2
    exit 1
fi
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the program ended with exit code $status" >&2; exit 1; }
echo "PASS"
