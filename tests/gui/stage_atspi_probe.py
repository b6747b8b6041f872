#!/usr/bin/python3
# An assistive technology for the stage's accessibility test: reads the drawing stage's tree of one
# process over AT-SPI, presses its first drawing, then runs that drawing's "Move Right" action, and
# writes what it saw as one JSON object to a file.
#
#   stage_atspi_probe.py PID OUTPUT
import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The library marks its action calls deprecated; they still work, and say what they do.
warnings.filterwarnings("ignore", category=DeprecationWarning)

pid = int(sys.argv[1])
output = sys.argv[2]
# The application registers with the accessibility bus once it has started; give it this long.
deadline = time.monotonic() + 60


def find_application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find(node, name, depth=0):
    if node is None or depth > 16:
        return None
    if node.get_name() == name:
        return node
    for i in range(node.get_child_count()):
        found = find(node.get_child_at_index(i), name, depth + 1)
        if found is not None:
            return found
    return None


def actions(node):
    action = node.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(i) for i in range(action.get_n_actions())]


def describe(node):
    extents = node.get_extents(Atspi.CoordType.WINDOW)
    return {
        "name": node.get_name(),
        "role": node.get_role_name(),
        "id": node.get_accessible_id(),
        "actions": actions(node),
        "frame": [extents.x, extents.y, extents.width, extents.height],
        "children": [describe(node.get_child_at_index(i)) for i in range(node.get_child_count())],
    }


def run(node, name):
    names = actions(node)
    if name not in names:
        return False
    return node.get_action_iface().do_action(names.index(name))


def first_drawing(canvas):
    canvas.clear_cache()
    return canvas.get_child_at_index(0).get_child_at_index(0)


result = {}
canvas = None
while canvas is None:
    app = find_application()
    if app is not None:
        canvas = find(app, "Island canvas")
    if canvas is None:
        if time.monotonic() > deadline:
            result["error"] = "no canvas"
            break
        time.sleep(0.1)
if canvas is not None:
    result["before"] = describe(canvas)
    result["pressed"] = run(first_drawing(canvas), "press")
    result["selected"] = describe(canvas)
    result["moved"] = run(first_drawing(canvas), "Move Right")
with open(output, "w", encoding="utf-8") as f:
    json.dump(result, f)
