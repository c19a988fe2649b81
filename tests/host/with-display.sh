#!/usr/bin/env bash
# Runs a command on a private virtual X display with a window manager (JUCE's
# top-level windows die on a BadAtom error without one), then stops both.
# Without Xvfb or openbox the command runs with no DISPLAY, so its tests skip.
set -u

if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
    echo "with-display: Xvfb or openbox missing (scripts/setup.sh installs them); running without a display"
    exec env -u DISPLAY "$@"
fi

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display number far from :0: JUCE programs without DISPLAY (velmar-render, run
# by other tests at the same time) try :0.0, and would die with this server when it
# stops. Large enough for the biggest editor size; -displayfd says when it is ready.
for display in $(seq 90 199); do
    [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ] && continue
    Xvfb ":$display" -displayfd 3 -screen 0 2600x1500x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/display" ] && break
    xvfb_pid=""
done
if [ ! -s "$work/display" ]; then
    echo "with-display: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# openbox runs its --startup command once it manages the screen.
openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    [ -e "$work/wm-ready" ] && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -e "$work/wm-ready" ]; then
    echo "with-display: openbox did not start"; cat "$work/openbox.log"; exit 1
fi

"$@"
