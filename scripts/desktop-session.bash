# Sourced by the scripts that use the program as a user would: a virtual display with a window manager,
# relay emulators, and the program answered through its setup dialog and started. Needs the build,
# xvfb, openbox and xdotool. Everything started here is ended, and $session_dir removed, on exit.

session_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
session_dir="$(mktemp -d)"
session_pids=()
# The programs' own runtime directory, which Qt asks for.
export XDG_RUNTIME_DIR="$session_dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

session_cleanup() {
    # Last started first, so that the display goes after the programs on it.
    for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do kill "${session_pids[i]}" 2>/dev/null || true; done
    rm -rf "$session_dir"
}
trap session_cleanup EXIT

# Starts Xvfb on a free display and openbox on it, and exports DISPLAY.
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$session_dir/display" >/dev/null 2>&1 &
    session_pids+=($!)
    until [ -s "$session_dir/display" ]; do sleep 0.1; done
    export DISPLAY=":$(cat "$session_dir/display")"
    openbox >/dev/null 2>&1 &
    session_pids+=($!)
}

# start_emulator LOG [OPTION...]: starts a relay emulator printing to LOG and sets emulator_port to its
# device.
start_emulator() {
    local log="$1"
    shift
    "$session_root/build/relay-emulator" "$@" >"$log" &
    session_pids+=($!)
    until [ -s "$log" ]; do sleep 0.1; done
    emulator_port="$(head -n 1 "$log")"
}

# write_schedule FILE ROW...: the schedule file with its header row and one row "start,end" an argument.
write_schedule() {
    local file="$1"
    shift
    printf 'D\xc3\xa9but,Fin\r\n' >"$file"
    for row in "$@"; do printf '%s\r\n' "$row" >>"$file"; done
}

# start_program DIR: starts the program in its working directory DIR and sets program_pid.
start_program() {
    (cd "$1" && exec "$session_root/build/programmateur") &
    program_pid=$!
    session_pids+=("$program_pid")
}

# type_port PORT: waits for the setup dialog, sets setup_window and types PORT in its Port field.
type_port() {
    setup_window="$(xdotool search --sync --name '^Setup$' | head -n 1)"
    xdotool windowactivate --sync "$setup_window"
    # The Port field is the first row of the dialog: select its text and type the port.
    xdotool mousemove --window "$setup_window" 170 34 click --repeat 3 1
    xdotool type --delay 20 "$1"
}

# press_ok_and_start: closes the setup dialog with OK, waits for the main window, sets main_window and
# presses Start.
press_ok_and_start() {
    xdotool mousemove --window "$setup_window" 125 244 click 1
    main_window="$(xdotool search --sync --name '^Programmateur journalier$' | head -n 1)"
    xdotool windowactivate --sync "$main_window"
    sleep 0.5
    # Start, in the "On / Off" group.
    xdotool mousemove --window "$main_window" 71 444 click 1
}

# One line on the machine, for the figures measured on it.
describe_machine() {
    echo "machine: $(nproc) cores, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)," \
        "Linux $(uname -r), Debian $(cat /etc/debian_version)"
}
