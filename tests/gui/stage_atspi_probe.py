#!/usr/bin/python3
# An assistive technology for the stage's accessibility test. It works as a screen reader does:
# what it reads of the drawing stage's tree stays in libatspi's cache, which is never cleared, and
# it learns of every change from the events the application sends, which keep that cache current.
#
#   stage_atspi_probe.py PID OUTPUT
#
# Steps, in order: read the tree; press the first drawing; run its "Move Right"; then three
# changes the test makes when asked (a line "scene", "camera" or "pointer" on standard output): a
# new scene, a camera move, and a click that selects another drawing. Each step waits, within a
# deadline, for the events it expects, then reads the tree again from the cache. Everything it saw
# is written as one JSON object to OUTPUT; "error" names a step whose events never came.
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The library marks its action calls deprecated; they still work, and say what they do.
warnings.filterwarnings("ignore", category=DeprecationWarning)

pid = int(sys.argv[1])
output = sys.argv[2]
# Far more than any step needs on a loaded machine: the application registers with the bus once
# it has started, and answers between its frames.
STEP_SECONDS = 60
HANDLES = ["Top-left handle", "Top-right handle", "Bottom-right handle", "Bottom-left handle"]

result = {}
seen = []  # the events of the current step, as text
canvas = None


def label(node):
    """A node's name, with its accessible id when it has one: "Rectangle#d1"."""
    if node is None:
        return "-"
    try:
        name = node.get_name()
        ident = node.get_accessible_id()
    except GLib.Error:
        return "?"
    return name + ("#" + ident if ident else "")


def on_event(event):
    text = event.type + " " + label(event.source)
    if event.type.startswith("object:children-changed"):
        text += " " + label(event.any_data)
    elif event.type.startswith("object:state-changed"):
        text += " " + str(event.detail1)
    seen.append(text)
    check()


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
        "selected": node.get_state_set().contains(Atspi.StateType.SELECTED),
        "frame": [extents.x, extents.y, extents.width, extents.height],
        "children": [describe(node.get_child_at_index(i)) for i in range(node.get_child_count())],
    }


def drawing(island, index):
    return canvas.get_child_at_index(island).get_child_at_index(index)


def run(node, name):
    names = actions(node)
    if name not in names:
        return False
    return node.get_action_iface().do_action(names.index(name))


def ask(change):
    print(change, flush=True)
    return True


# Each step: its name, what it does (its answer is recorded), and the events it waits for; an
# expected event is the start of a seen one, and each seen event counts once.
STEPS = [
    ("pressed", lambda: run(drawing(0, 0), "press"),
     ["object:state-changed:selected Rectangle#d1 1"] +
     ["object:children-changed:add Rectangle#d1 " + h for h in HANDLES]),
    ("moved", lambda: run(drawing(0, 0), "Move Right"),
     ["object:bounds-changed " + h for h in HANDLES]),
    ("scene", lambda: ask("scene"),
     ["object:children-changed:add Island 1 Rectangle#d2", "object:bounds-changed Rectangle#d1"]),
    ("camera", lambda: ask("camera"),
     ["object:bounds-changed Island 1", "object:bounds-changed Island 2", "object:bounds-changed Rectangle#d1",
      "object:bounds-changed Rectangle#d2", "object:bounds-changed Path#p1"]),
    ("pointer", lambda: ask("pointer"),
     ["object:state-changed:selected Rectangle#d1 0", "object:state-changed:selected Rectangle#d2 1"] +
     ["object:children-changed:remove Rectangle#d1"] * 4 +
     ["object:children-changed:add Rectangle#d2 " + h for h in HANDLES]),
]

step = {"index": -1, "expect": None, "advancing": False, "deadline": 0}


def all_seen(expect):
    left = list(seen)
    for e in expect:
        match = next((s for s in left if s.startswith(e)), None)
        if match is None:
            return False
        left.remove(match)
    return True


def check():
    if step["expect"] is None or step["advancing"] or not all_seen(step["expect"]):
        return
    step["advancing"] = True
    GLib.idle_add(advance)


def advance():
    index = step["index"]
    if index >= 0:
        GLib.source_remove(step["deadline"])
        name = STEPS[index][0]
        result[name]["events"] = list(seen)
        result[name]["tree"] = describe(canvas)
    step["index"] = index = index + 1
    step["expect"] = None
    if index == len(STEPS):
        finish()
        return False
    name, act, expect = STEPS[index]
    seen.clear()
    step["deadline"] = GLib.timeout_add_seconds(STEP_SECONDS, timed_out)
    result[name] = {"answer": act()}
    step["expect"] = expect
    step["advancing"] = False
    check()
    return False


def timed_out():
    name = STEPS[step["index"]][0]
    result["error"] = name + ": the events never came; seen " + json.dumps(seen)
    finish()
    return False


def finish():
    with open(output, "w", encoding="utf-8") as f:
        json.dump(result, f)
    Atspi.event_quit()


def start():
    global canvas
    app = find_application()
    if app is not None:
        canvas = find(app, "Island canvas")
    if canvas is None:
        return True  # again, until the deadline
    GLib.source_remove(step["deadline"])
    result["before"] = describe(canvas)
    GLib.idle_add(advance)
    return False


def never_started():
    result["error"] = "no canvas"
    finish()
    return False


listener = Atspi.EventListener.new(on_event)
for kind in ("object:children-changed", "object:state-changed", "object:bounds-changed"):
    listener.register(kind)
step["deadline"] = GLib.timeout_add_seconds(STEP_SECONDS, never_started)
GLib.timeout_add(100, start)
# Caching is on while the event loop runs.
Atspi.event_main()
