#!/bin/sh
# Runs one test program as a client of a Wayland compositor: weston, whose output is a window on
# the tests' virtual X display (its X11 backend gives it an input seat, so the program's window can
# be active). Weston is started for this test only, in a runtime folder of its own, waited for until
# its socket is there, and ended by its pid on every path. The program finds the compositor's log,
# which records every request of its clients, in QM_WESTON_LOG. Listing the tests (and a run
# without a display) needs no compositor and runs the program as it is.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
[ -n "${DISPLAY:-}" ] || exec "$@"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/qm-weston-XXXXXX") || exit 1
chmod 700 "$runtime"
wm=
finish() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  rm -rf "$runtime"
}
trap 'finish; exit 1' HUP INT TERM

# The output has the size of the tests' screen in points, at the scale the tests run at: GTK takes
# its scale from the output on Wayland, not from GDK_SCALE. --idle-time=0: weston blanks an output
# without input for 300 s, and GTK then stops painting. --no-config: nobody's weston.ini.
XDG_RUNTIME_DIR="$runtime" weston --backend=x11-backend.so --socket=qm --width=1280 --height=800 \
  --scale="${GDK_SCALE:-1}" --idle-time=0 --use-pixman --no-config --log="$runtime/weston.log" \
  --logger-scopes=log,proto >/dev/null 2>&1 &
wm=$!

# Clients may connect once the socket is there: weston answers them when its loop runs, with its
# shell loaded by then. The wait is bounded (60 s), far more than weston needs on a loaded machine.
tries=0
until [ -S "$runtime/qm" ]; do
  if ! kill -0 "$wm" 2>/dev/null || [ $tries -ge 1200 ]; then
    echo "with_weston: weston did not start" >&2
    cat "$runtime/weston.log" >&2 2>/dev/null
    finish
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done

env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=qm GDK_BACKEND=wayland \
  QM_WESTON_LOG="$runtime/weston.log" "$@"
status=$?
finish
exit $status
