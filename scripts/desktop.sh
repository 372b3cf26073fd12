# Shell functions that drive the program as a user would, on a virtual display with a window manager
# and against the relay emulator. Sourced by scripts/screenshot, scripts/check-package, the benches that
# run the program and tests/test_setup_dialog_desktop.sh, which install xvfb, openbox, xdotool and
# x11-utils first. Every process started here is in desktop_pids; desktop_end ends them.

desktop_pids=()

desktop_end() {
    for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}

# Starts Xvfb on a free display, and openbox on it, and waits until openbox manages the display; exports
# DISPLAY, and XDG_RUNTIME_DIR for Qt.
desktop_start() {
    local number
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
        XDG_RUNTIME_DIR="$(mktemp -d)"
        export XDG_RUNTIME_DIR
    fi
    number="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$number" >/dev/null 2>&1 &
    desktop_pids+=($!)
    for _ in $(seq 100); do
        [ -s "$number" ] && break
        sleep 0.1
    done
    export DISPLAY=":$(cat "$number")"
    rm -f "$number"
    [ "$DISPLAY" != ":" ] || { echo "Xvfb did not start" >&2; return 1; }
    openbox >/dev/null 2>&1 &
    desktop_pids+=($!)
    desktop_wait_for_wm
}

# desktop_emulator EMULATOR LOG [OPTION...]: starts the relay emulator with its output in LOG; sets
# port to the device it prints.
desktop_emulator() {
    local emulator="$1" log="$2"
    shift 2
    "$emulator" "$@" >"$log" &
    desktop_pids+=($!)
    until [ -s "$log" ]; do sleep 0.1; done
    port="$(head -n 1 "$log")"
}

# desktop_schedule FILE PERIOD...: writes the schedule file FILE, one row a "start,end" PERIOD, filled up
# with empty rows to the usual ten. With desktop_filler=N, N rows come first whose one-second periods
# lie 12 to 18 hours from now: they make the table large and never switch during a bench.
desktop_schedule() {
    local file="$1" rows=0
    shift
    printf 'D\xc3\xa9but,Fin\r\n' >"$file"
    if [ "${desktop_filler:-0}" -gt 0 ]; then
        awk -v n="$desktop_filler" -v now="$(date +%H:%M:%S)" 'BEGIN {
            split(now, t, ":")
            base = t[1] * 3600 + t[2] * 60 + t[3] + 12 * 3600
            for (i = 0; i < n; i++) {
                on = (base + (i * 7919) % 21600) % 86400
                off = (on + 1) % 86400
                printf "%02d:%02d:%02d,%02d:%02d:%02d\r\n", on / 3600, on % 3600 / 60, on % 60, off / 3600, off % 3600 / 60, off % 60
            }
        }' >>"$file"
        rows=$desktop_filler
    fi
    for period in "$@"; do
        printf '%s\r\n' "$period" >>"$file"
        rows=$((rows + 1))
    done
    for ((; rows < 10; rows++)); do printf ',\r\n' >>"$file"; done
}

# desktop_program PROGRAM DIR: starts PROGRAM in the working directory DIR; sets program to its pid.
desktop_program() {
    (cd "$2" && exec "$1") &
    program=$!
    desktop_pids+=("$program")
}

# Waits at most 10 s for the window manager to take charge of the display: a window mapped before
# that is never managed, so it gets no frame and is never activated.
desktop_wait_for_wm() {
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "No window manager on $DISPLAY within 10 s" >&2
    return 1
}

# desktop_window NAME [SECONDS]: the id of the first window named exactly NAME, waiting for it at most
# SECONDS (60 by default). A search that meets a window going away fails; the next one is made 0.1 s later.
desktop_window() {
    local id limit="${2:-60}" deadline
    deadline=$(($(date +%s) + limit))
    until id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)" && [ -n "$id" ]; do
        [ "$(date +%s)" -lt "$deadline" ] || { echo "No window named \"$1\" appeared within $limit s" >&2; return 1; }
        sleep 0.1
    done
    echo "$id"
}

# desktop_frame ID: the window's outer frame, as the window manager draws it, as "x y width height".
desktop_frame() {
    local info extents
    info="$(xwininfo -id "$1")"
    # left, right, top, bottom
    extents="$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ,)"
    [ -n "$extents" ] || { echo "The window $1 has no frame" >&2; return 1; }
    awk -v extents="$extents" '
        /Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF }
        /Height:/ { h = $NF }
        END {
            split(extents, e, " ")
            print x - e[1], y - e[3], w + e[1] + e[2], h + e[3] + e[4]
        }' <<<"$info"
}

# Waits for the "Setup" dialog and types PORT in its "Port" field; sets setup to the dialog.
desktop_type_port() {
    setup="$(desktop_window Setup)"
    xdotool windowactivate --sync "$setup"
    # The Port field is the first row of the dialog: select its text and type over it.
    xdotool mousemove --window "$setup" 170 34 click --repeat 3 1
    xdotool type --delay 20 "$1"
}

# Presses "OK" in the Setup dialog and waits for the main window; sets main to it.
desktop_setup_ok() {
    xdotool mousemove --window "$setup" 125 244 click 1
    main="$(desktop_window 'Programmateur journalier')"
    xdotool windowactivate --sync "$main"
}

# Presses "Start", in the "On / Off" group of the main window.
desktop_press_start() {
    xdotool mousemove --window "$main" 71 444 click 1
}

# One line on the machine, for the figures measured on it.
desktop_machine() {
    echo "machine: $(nproc) cores, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | xargs)," \
        "Linux $(uname -r), Debian $(cat /etc/debian_version)"
}

# Closes the main window as with Alt+F4.
desktop_close_main() {
    xdotool windowactivate --sync "$main" key alt+F4
}

# The machine's load around a measurement: desktop_load_mark [PID...] before it, desktop_load_report
# after it prints the load averages at both ends and how busy all cores were in between, everything that
# ran counted (the measured programs take well under 1 % of a core) but the processes PID..., such as
# busy loops of the measurement's own. The load averages count those too.
desktop_load_mark() {
    desktop_load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
    desktop_cpu_before="$(head -n 1 /proc/stat)"
    desktop_load_left_out=("$@")
    desktop_left_out_before="$(desktop_cpu_ticks "$@")"
}

desktop_load_report() {
    local left_out=$(($(desktop_cpu_ticks "${desktop_load_left_out[@]}") - desktop_left_out_before))
    echo "load averages (1, 5, 15 min): $desktop_load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after;" \
        "$(printf '%s\n%s\n' "$desktop_cpu_before" "$(head -n 1 /proc/stat)" | awk -v left_out="$left_out" -v n=${#desktop_load_left_out[@]} '
            { busy[NR] = $2 + $3 + $4 + $7 + $8 + $9; all[NR] = busy[NR] + $5 + $6 }
            END {
                printf "cores busy %.1f %% of the time in between", 100 * (busy[2] - busy[1] - left_out) / (all[2] - all[1])
                if (n > 0) printf ", not counting %d processes of the measurement", n
            }')"
}

# The CPU time of the processes PID... (utime + stime, in clock ticks as /proc/stat counts them).
desktop_cpu_ticks() {
    local pid sum=0
    for pid in "$@"; do
        sum=$((sum + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
    done
    echo "$sum"
}

# The run time of all the threads of process PID, in nanoseconds (/proc/PID/task/*/schedstat).
desktop_run_ns() {
    cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { print sum }'
}

# Warns when the machine is not idle before a measurement of time or CPU.
desktop_warn_busy() {
    awk '$1 > 0.5 { printf "warning: load average %s: the machine is busy, the figures will show it\n", $1 }' \
        /proc/loadavg >&2
}
