#!/usr/bin/env bash
# The Windows program under Wine against a real serial line, driven from the Linux side: a pseudo-terminal
# (the relay emulator) is the board, linked as COM port N of the Wine prefix.
#
#   test_wine_program.sh session PROGRAM.exe RELAY-EMULATOR N
#       The window's path: the Setup dialog answered with COMN, Start, the frames at their seconds, Save,
#       which writes Recette0.txt back with its exact bytes, and the window closed (OFF). Then the
#       unattended path on the same folder: --port COMN --start, without a display, reloads the saved
#       file and switches at its seconds; the end of the session switches the relay off and ends the
#       program with exit code 0.
#   test_wine_program.sh installer SETUP.exe RELAY-EMULATOR N
#       programmateur-setup.exe /S installs the program for the user, with its Start-menu entry; the
#       installed program, started from its folder alone, shows its window and opens COMN; taskkill
#       closes it (OFF, exit code 0). Started again, it is closed by the uninstaller (OFF, exit code 0),
#       which then removes every file and the entry. Nothing of it reaches outside the prefix: no link to
#       the home folder, no entry in the desktop menu.
#
# CTest gives the environment of scripts/wine-run (WINEPREFIX and the rest); the prefix has a display.
# Run one at a time: ending the session reaches every program of the prefix.
set -euo pipefail
mode="$1"
program="$(realpath "$2")"
emulator="$(realpath "$3")"
com="COM$4"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../scripts/wine-run"
source "$here/../scripts/desktop.sh"
: "${WINEPREFIX:?}"
export WINEDEBUG=-all

work="$(mktemp -d)"
cleanup() {
    desktop_end
    rm -f "$WINEPREFIX/dosdevices/${com,,}"
    rm -rf "$work"
}
trap cleanup EXIT

# A Wine tool, its output in a file: Wine's processes hold on to what they inherit.
wine_tool() {
    wine "$@" >"$work/tool.out" 2>&1 </dev/null
}

started="$(date +%s.%N)"
# A line on what the test has done, with the seconds since it began.
step() {
    awk -v now="$(date +%s.%N)" -v started="$started" -v text="$*" 'BEGIN { printf "[%5.1f s] %s\n", now - started, text }'
}

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log "$work"/*.out; do
        [ -f "$log" ] && { echo "=== $log" >&2; cat "$log" >&2; }
    done
    exit 1
}

# The relay board: its frames, with the local time of arrival to the microsecond, in board.log.
desktop_emulator "$emulator" "$work/board.log" --micro --link "$WINEPREFIX/dosdevices/${com,,}"

# The time text as the prefix's regional settings make it.
wine_tool reg query 'HKCU\Control Panel\International' || true
international() {
    awk -v name="$1" '$1 == name { print $3 }' "$work/tool.out" | tr -d '\r'
}
leading_zero="$(international iTLZero)"
separator="$(international sTime)"
separator="${separator:-:}"
time_text() {
    local format
    [ "$leading_zero" = 1 ] && format="%H" || format="%-H"
    date -d "@$1" "+$format$separator%M$separator%S"
}

# FRAME (on or off) arrived within the second at epoch AT, the second whose time text matched: the
# emulator's line for it.
frame_at() {
    local kind="$1" at="$2"
    awk -v kind="$kind" -v at="$(date -d "@$at" +%H:%M:%S)" '
        function seconds(t,    p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
        $NF == kind {
            delay = seconds($1) - seconds(at)
            if (delay < -43200) delay += 86400
            if (delay >= 0 && delay < 1) { print; found = 1 }
        }
        END { exit found ? 0 : 1 }' "$work/board.log"
}

wait_for_frame() {
    local kind="$1" at="$2"
    while [ "$(date +%s)" -le $((at + 2)) ]; do
        frame_at "$kind" "$at" >/dev/null && return 0
        sleep 0.2
    done
    frame_at "$kind" "$at" >/dev/null || fail "no $kind frame within the second $(date -d "@$at" +%T)"
}

offs() {
    grep -c 'relay 1 off$' "$work/board.log" || true
}

# Waits at most SECONDS for the process PID to end and checks its exit code.
wait_for_exit() {
    local pid="$1" limit="$2" status=0
    for _ in $(seq $((limit * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end within $limit s"
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with exit code $status"
}

session() {
    local first second dir="$work/folder"
    mkdir "$dir"

    # The window's path, on the display, with the windows platform. The schedule file is written while
    # the Setup dialog waits, since the file is loaded once it is answered: the window's period comes a
    # few seconds later, the unattended run's well after the window's run has ended. A row that never
    # acts has a field that needs quotes; empty rows follow.
    local begin pid
    begin="$(date +%s)"
    (cd "$dir" && exec env -u QT_QPA_PLATFORM "$wine_run" "$program") >"$work/window.out" 2>&1 &
    pid=$!
    setup="$(desktop_window Setup)"
    step "the Setup dialog shown"
    # A busy machine starts Wine's programs slowly: the unattended run is given twice the time the window
    # took to come.
    first=$(($(date +%s) + 8))
    second=$((first + 12 + 2 * ($(date +%s) - begin)))
    printf 'D\xc3\xa9but,Fin\r\n%s,%s\r\n%s,%s\r\n"No\xc3\xabl, 8 h",\r\n' \
        "$(time_text "$first")" "$(time_text $((first + 2)))" \
        "$(time_text "$second")" "$(time_text $((second + 2)))" >"$dir/Recette0.txt"
    for _ in $(seq 7); do printf ',\r\n' >>"$dir/Recette0.txt"; done
    cp "$dir/Recette0.txt" "$work/written"
    desktop_type_port "$com"
    desktop_setup_ok
    desktop_press_start
    step "Start pressed; the first switching at $(time_text "$first")"
    [ "$(date +%s)" -lt "$first" ] || fail "Start came after the first switching time: the machine is too slow"
    wait_for_frame on "$first"
    wait_for_frame off $((first + 2))
    # Save, in the "Recettes" group. The saved file is a new one put in the old one's place.
    local inode
    inode="$(stat -c %i "$dir/Recette0.txt")"
    xdotool mousemove --window "$main" 71 366 click 1
    for _ in $(seq 100); do
        [ "$(stat -c %i "$dir/Recette0.txt" 2>/dev/null)" != "$inode" ] && break
        sleep 0.1
    done
    [ "$(stat -c %i "$dir/Recette0.txt")" != "$inode" ] || fail "Save wrote no file within 10 s"
    cmp "$work/written" "$dir/Recette0.txt" || fail "Save did not write back the bytes it loaded"
    [ -z "$(ls "$dir" | grep -v '^Recette0.txt$')" ] || fail "Save left files behind: $(ls "$dir")"
    local before
    before="$(offs)"
    step "saved"
    desktop_close_main
    step "the window closed with Alt+F4"
    wait_for_exit "$pid" 15
    [ "$(offs)" -gt "$before" ] || fail "no OFF frame when the window closed"
    step "window: frames at their seconds, Save kept the bytes, OFF on close"

    # The unattended path, without a display: the file saved above is loaded again.
    [ "$(date +%s)" -lt $((second - 4)) ] || fail "the window's run took too long: the machine is too slow"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen exec "$wine_run" "$program" --port "$com" --start) \
        >"$work/unattended.out" 2>&1 &
    pid=$!
    step "started unattended; the second switching at $(time_text "$second")"
    wait_for_frame on "$second"
    wait_for_frame off $((second + 2))
    before="$(offs)"
    wine_tool wineboot --end-session
    wait_for_exit "$pid" 15
    [ "$(offs)" -gt "$before" ] || fail "no OFF frame when the session ended"
    step "unattended: the saved file reloaded, frames at their seconds, OFF at the end of the session"
}

installer() {
    local user
    user="$(id -un)"
    local installed="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Programmateur"
    local menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
    local documents="$WINEPREFIX/drive_c/users/$user/Documents"
    local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Programmateur'
    # The prefix's own folders are no links to the home folder of the user who runs the tests, and the
    # Start-menu entry makes none in that user's desktop menu, which is written under XDG_DATA_HOME.
    local links
    links="$(find "$WINEPREFIX/drive_c/users" -type l)"
    [ -z "$links" ] || fail "folders of the prefix lead outside it: $links"
    mkdir "$work/data"
    XDG_DATA_HOME="$work/data" wine_tool "$program" /S || fail "the installer failed"
    [ -f "$installed/programmateur.exe" ] || fail "nothing installed in $installed"
    [ -f "$menu/Programmateur.lnk" ] || fail "no Start-menu entry"
    wine_tool reg query "$key" /v EstimatedSize || fail "no EstimatedSize in the uninstall key"
    local size
    size="$(awk '$1 == "EstimatedSize" { print $3 }' "$work/tool.out" | tr -d '\r')"
    [ $((size)) -gt 1000 ] || fail "EstimatedSize $size KiB"
    mkdir -p "$documents"
    printf 'D\xc3\xa9but,Fin\r\n' >"$documents/Recette0.txt"

    # The installed program alone: no DLL or plugin from the build's folders. The Start-menu entry starts
    # it in Documents, as here.
    (cd "$documents" && exec env -u QT_QPA_PLATFORM -u PROGRAMMATEUR_WINE_DLL_DIRS -u QT_PLUGIN_PATH \
        "$wine_run" "$installed/programmateur.exe") >"$work/installed.out" 2>&1 &
    local pid=$!
    desktop_type_port "$com"
    desktop_setup_ok
    # The start-up's OFF frame, once the port is open and the table loaded.
    for _ in $(seq 100); do
        [ "$(offs)" -ge 1 ] && break
        sleep 0.1
    done
    [ "$(offs)" -ge 1 ] || fail "the installed program sent no OFF frame to $com"
    wine_tool taskkill /IM programmateur.exe || true
    wait_for_exit "$pid" 15
    [ "$(offs)" -ge 2 ] || fail "no OFF frame when taskkill closed the program"
    step "installed: the window shown, $com opened, OFF when taskkill closed it"
    local entries
    entries="$(find "$work/data" -type f)"
    [ -z "$entries" ] || fail "the installation made desktop menu entries: $entries"

    # Installed again, then uninstalled, while it runs: each time the program is asked to close first.
    local offs_before
    start_installed() {
        offs_before="$(offs)"
        (cd "$documents" && exec env -u QT_QPA_PLATFORM -u PROGRAMMATEUR_WINE_DLL_DIRS -u QT_PLUGIN_PATH \
            "$wine_run" "$installed/programmateur.exe" --port "$com") >"$work/installed.out" 2>&1 &
        pid=$!
        for _ in $(seq 100); do
            [ "$(offs)" -gt "$offs_before" ] && break
            sleep 0.1
        done
        [ "$(offs)" -gt "$offs_before" ] || fail "the installed program sent no OFF frame to $com when started again"
        offs_before="$(offs)"
    }
    start_installed
    wine_tool "$program" /S || fail "the installer failed while the program ran"
    wait_for_exit "$pid" 30
    [ "$(offs)" -gt "$offs_before" ] || fail "no OFF frame when the installer closed the program"
    [ -f "$installed/programmateur.exe" ] || fail "nothing installed in $installed"
    step "installed again while running: the program closed (OFF) first"
    start_installed
    wine_tool "$installed/uninstall.exe" /S || fail "the uninstaller failed"
    wait_for_exit "$pid" 30
    [ "$(offs)" -gt "$offs_before" ] || fail "no OFF frame when the uninstaller closed the program"
    # The uninstaller runs from a copy of itself, which removes the folder a moment later.
    for _ in $(seq 200); do
        [ -e "$installed" ] || break
        sleep 0.1
    done
    [ ! -e "$installed" ] || fail "the uninstaller left $(ls "$installed")"
    [ ! -e "$menu/Programmateur.lnk" ] || fail "the uninstaller left the Start-menu entry"
    wine_tool reg query "$key" && fail "the uninstaller left the uninstall key"
    [ -f "$documents/Recette0.txt" ] || fail "the uninstaller removed the schedule file"
    rm -f "$documents/Recette0.txt"
    step "uninstalled while running: the program closed (OFF), every file and the entry removed, the schedule file kept"
}

DISPLAY="$(cat "$WINEPREFIX.logs/display" 2>/dev/null)" || fail "the Wine prefix has no display"
export DISPLAY
"$mode"
echo PASS
