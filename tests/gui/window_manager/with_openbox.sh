#!/bin/sh
# Runs one test program under openbox inside the tests' virtual display: started for this test
# only, waited for until it manages the screen, and ended by its pid afterwards. Listing the tests
# (and a run without a display) needs no window manager and runs the program as it is.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
[ -n "${DISPLAY:-}" ] || exec "$@"

openbox --sm-disable >/dev/null 2>&1 &
wm=$!

# The root window names the manager's check window; a manager that ended before leaves its stale
# id behind, so the check window must also exist and name openbox. The wait is bounded (60 s), far
# more than openbox needs on a loaded machine.
ready() {
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-fA-F]*\).*/\1/p')
  [ -n "$id" ] && xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -q Openbox
}
tries=0
until ready; do
  if ! kill -0 "$wm" 2>/dev/null || [ $tries -ge 1200 ]; then
    echo "with_openbox: openbox did not start" >&2
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done

"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
