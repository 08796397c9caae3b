#!/usr/bin/python3
"""Walks the accessibility tree of a running Tomely window over AT-SPI as a
screen reader and a keyboard user meet it, and prints what they would miss:

- a control a person can reach (focusable and shown) with no name or role,
  a heading, dialog, alert, menu or tab list without a name;
- a text of the screen (SCREEN_TEXTS) that is not in the tree as static
  text or heading;
- a control read after one that stands below it (reading order);
- tools that do not read as tabs, an alert that reads as a dialog;
- with --keys: Tab order against reading order, Shift+Tab not retracing
  Tab, a focused control outside the visible part of its window or sheet,
  (on the library) arrow keys in the grid that send no focus event, and
  (on the answer) a finished answer not announced exactly once.

Exit status 1 when there is one, 2 when the app never appeared on the
accessibility bus.

    walk_tree.py SCREEN_NAME [--dump] [--keys]
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

NAMELESS_OK = {"scroll bar"}  # named by the view they scroll; Orca reads their value
NO_ROLE = {"unknown", "invalid", "redundant object"}
NAMED_CONTAINERS = {"heading", "dialog", "alert", "popup menu", "page tab list", "file chooser"}
TEXT_ROLES = {"label", "static", "heading", "paragraph", "alert", "dialog"}

# Texts each screen shows that a screen reader must be able to read.
SCREEN_TEXTS = {
    "library": ["Tomely"],
    "search-results": ["Add Book"],
    "detail-answer": ["Pride and Prejudice", "Jane Austen, 1813"],
    "settings": ["Settings", "General", "Library", "Support", "Sync", "AI Service", "v1.0.0"],
    "sync-server": ["Sync Server",
                    "Your library is copied to a CouchDB server you choose, and from there to your other devices."],
    "support": ["Support", "General"],
    "onboarding": ["Welcome to Tomely",
                   "Your personal literary assistant powered by AI. Explore the deeper meaning behind every story."],
    "alert": ["Remove Pride and Prejudice?", "Are you sure you want to remove this book?"],
    "import-summary": ["Import from Another App"],
}

# Controls that Tab must reach on a screen (the grid and the tool row are
# one stop each, reached on one of their items).
TAB_STOPS = {
    "library": ["Settings", "Sort By", "Search Your Library", "Add Book"],
    "onboarding": ["Get Started"],
    "alert": ["Cancel", "Remove"],
    "detail-answer": ["Options", "Regenerate"],
}


# Alerts a screen shows, by title.
ALERTS = {
    "alert": ["Remove Pride and Prejudice?"],
}


def find_app(timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and (app.name or "").lower() == "tomely" and app.childCount > 0:
                return app
        time.sleep(0.3)
    return None


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)
    except Exception:  # no component interface, or gone
        return None


def walk(node, path, found, dump, depth=0, place=()):
    try:
        role = node.getRoleName()
        name = (node.name or "").strip()
        if not name and role == "password text":
            # Qt gives a password field no name over AT-SPI, only its
            # placeholder as description, which screen readers announce.
            name = (node.description or "").strip()
        states = node.getState()
    except Exception as error:  # a node that went away while walking
        print(f"  (gone: {' > '.join(path)}: {error})")
        return
    here = path + [f"{role}:{name!r}"]
    showing = states.contains(pyatspi.STATE_SHOWING)
    reachable = states.contains(pyatspi.STATE_FOCUSABLE) and showing
    if dump:
        print("  " * depth + f"{role} {name!r} {node.description!r}" + (" [focusable]" if reachable else "")
              + (" [focused]" if states.contains(pyatspi.STATE_FOCUSED) else ""))
    if reachable and (role in NO_ROLE or (not name and role not in NAMELESS_OK)):
        found["offenders"].append(" > ".join(here))
    elif showing and role in NAMED_CONTAINERS and not name:
        found["offenders"].append(" > ".join(here))
    # Texts scrolled out of view are still read.
    if role in TEXT_ROLES and name:
        found["texts"].add(name)
    if reachable and role not in NAMELESS_OK:
        box = extents(node)
        if box is not None and box[2] > 0 and box[3] > 0:
            # Compared only within one layer of the window (the page, each
            # sheet), known by its position in the tree.
            found["reached"].append((place[:2], " > ".join(here), box))
    # (Qt does not always say that a list in a scrolling view is showing.)
    if role == "page tab list":
        tabs = [node.getChildAtIndex(i) for i in range(node.childCount)]
        found["tab lists"].append((name, [tab.getState().contains(pyatspi.STATE_SELECTED) for tab in tabs],
                                   [tab.getRoleName() for tab in tabs]))
    if showing and role in {"dialog", "alert"}:
        found["popups"].append((role, name))
    if states.contains(pyatspi.STATE_FOCUSED) and role not in {"frame", "dialog", "page tab list"}:
        found["focused"] = (node, " > ".join(here), place[:2])
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, here, found, dump, depth + 1, place + (i,))


def read(app, dump=False):
    found = {"offenders": [], "texts": set(), "reached": [], "focused": None, "tab lists": [], "popups": []}
    walk(app, [], found, dump)
    # A control scrolled (mostly) out of the window is not where a reader is.
    window = extents(app.getChildAtIndex(0)) if app.childCount else None
    if window is not None:
        found["reached"] = [entry for entry in found["reached"]
                            if window[1] <= entry[2][1] + entry[2][3] / 2 <= window[1] + window[3]]
    return found


def out_of_order(reached):
    """Pairs of controls of one layer where the one read later lies wholly
    above the one read before it: a screen reader would jump back up."""
    found = []
    for (layer_a, path_a, a), (layer_b, path_b, b) in zip(reached, reached[1:]):
        if layer_a != layer_b:
            continue
        if b[1] + b[3] <= a[1]:
            found.append(f"{path_b} (at y {b[1]}) is read after {path_a} (at y {a[1]})")
    return found


def pump(seconds):
    """Lets AT-SPI events arrive for `seconds`."""
    end = time.time() + seconds
    context = GLib.MainContext.default()
    while time.time() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=False)


def layer_box(app, layer):
    """The visible area of the window or sheet a focused control lives in."""
    node = app
    try:
        for index in layer:
            node = node.getChildAtIndex(index)
        while node is not None and node.getRoleName() not in {"frame", "dialog", "alert", "popup menu"}:
            node = node.parent
    except Exception:
        return None
    return extents(node) if node is not None else None


def focused_now(app):
    pump(0.4)
    return read(app)["focused"]


def check_keys(screen, app):
    """Tab and Shift+Tab through the screen; the grid's arrow keys."""
    problems = []
    stops = []
    for _ in range(14):
        key("Tab")
        now = focused_now(app)
        if now is None:
            continue
        node, path, layer = now
        box = extents(node)
        area = layer_box(app, layer)
        if box and area and (box[1] < area[1] - 1 or box[1] + box[3] > area[1] + area[3] + 1):
            problems.append(f"{screen}: focused control outside the view: {path} at y {box[1]}..{box[1] + box[3]}"
                            f" in {area[1]}..{area[1] + area[3]}")
        stops.append((path, box, layer))
        if "--dump" in sys.argv:
            print(f"  Tab: {path} at {box}")
    names = {path.rsplit(":", 1)[-1].strip("'\"") for path, _, _ in stops}
    for wanted in TAB_STOPS.get(screen, []):
        if wanted not in names:
            problems.append(f"{screen}: Tab never reaches {wanted!r}")
    # Tab order follows the reading order until it comes round again: one
    # step back up (from the last control to the first) is the wrap.
    seen = {stops[0][0]} if stops else set()
    wrapped = False
    for (path_a, a, layer_a), (path_b, b, layer_b) in zip(stops, stops[1:]):
        if path_b in seen:
            break
        seen.add(path_b)
        if a and b and layer_a == layer_b and b[1] + b[3] <= a[1]:
            if not wrapped:
                wrapped = True
                continue
            problems.append(f"{screen}: Tab order: {path_b} (at y {b[1]}) after {path_a} (at y {a[1]})")
    # Shift+Tab retraces the last steps of Tab.
    back = []
    for _ in range(min(5, len(stops) - 1)):
        key("shift+Tab")
        now = focused_now(app)
        back.append(now[1] if now else None)
    expected = [path for path, _, _ in reversed(stops[:-1])][:len(back)]
    if back != expected:
        problems.append(f"{screen}: Shift+Tab does not retrace Tab: {back} against {expected}")

    if screen == "library":
        events = []
        pyatspi.Registry.registerEventListener(
            lambda event: events.append((event.source.name or "") if event.detail1 else None),
            "object:state-changed:focused")
        # From the search field, Tab enters the grid; each arrow is heard.
        for _ in range(6):
            now = focused_now(app)
            if now and now[0].getRoleName() == "text":
                break
            key("shift+Tab")
        key("Tab")
        pump(0.5)
        for arrow in ["Right", "Right", "Down"]:
            del events[:]
            key(arrow)
            pump(0.8)
            heard = [name for name in events if name]
            if not heard:
                problems.append(f"{screen}: the {arrow} key in the grid sent no focus event")
    return problems


def find_showing(node, role, name):
    """The first shown node of `role` named `name` under `node`."""
    try:
        if node.getRoleName() == role and node.name == name and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            found = find_showing(child, role, name) if child is not None else None
            if found is not None:
                return found
    except Exception:  # gone while looking
        pass
    return None


def check_announcement(screen, app):
    """Regenerate (focused, then Return) and listen: a screen reader hears
    the finished answer once, as a notification that appears (which it
    reads out), with a short text; none while the answer streams, when the
    answer's actions are hidden."""
    button = find_showing(app, "push button", "Regenerate")
    copy = find_showing(app, "push button", "Copy")
    if button is None or copy is None:
        return [f"{screen}: no Regenerate and Copy to start from"]
    # What a reader hears, in order: the actions going (the answer starts),
    # coming back (it is whole), and any announcement.
    heard = []

    def listen(event):
        try:
            if event.source == copy:
                heard.append(("actions shown" if event.detail1 else "actions hidden", None))
            elif event.detail1 and event.source.getRoleName() in {"notification", "alert", "status bar"}:
                heard.append(("announced", event.source.name or ""))
        except Exception:  # the source went away
            pass

    pyatspi.Registry.registerEventListener(listen, "object:state-changed:showing")
    button.queryComponent().grabFocus()
    pump(0.5)
    key("Return")
    end = time.time() + 60
    while time.time() < end and ("announced" not in [what for what, _ in heard]
                                 or "actions shown" not in [what for what, _ in heard]):
        pump(0.2)
    # Anything said later would be said again.
    pump(3)
    pyatspi.Registry.deregisterEventListener(listen, "object:state-changed:showing")
    problems = []
    said = [text for what, text in heard if what == "announced"]
    if not heard or heard[0][0] != "actions hidden":
        problems.append(f"{screen}: Regenerate did not start an answer: {heard}")
    if len(said) != 1:
        problems.append(f"{screen}: a finished answer is announced {len(said)} times: {said}")
    if any(not text or len(text) > 60 for text in said):
        problems.append(f"{screen}: the announcement is not a short text: {said}")
    whole = False
    for what, text in heard:
        whole = what == "actions shown" or (whole and what != "actions hidden")
        if what == "announced" and not whole:
            problems.append(f"{screen}: announced before the answer is whole: {text!r}")
    return problems


def settled(app, screen, timeout=30):
    """The tree once the screen is up: its texts are there and its controls
    have stopped moving (sheets slide in)."""
    end = time.time() + timeout
    last = None
    while True:
        found = read(app)
        boxes = [box for _, _, box in found["reached"]]
        ready = all(text in found["texts"] for text in SCREEN_TEXTS.get(screen, []))
        if (ready and boxes == last) or time.time() > end:
            return found
        last = boxes if ready else None
        pump(0.3)


def main():
    screen = sys.argv[1]
    dump = "--dump" in sys.argv
    keys = "--keys" in sys.argv
    app = find_app()
    if app is None:
        print(f"{screen}: the app did not appear on the accessibility bus")
        return 2
    found = settled(app, screen)
    if dump:
        read(app, dump)
    for path in found["offenders"]:
        print(f"{screen}: no name or role: {path}")
    # Under a sheet or alert only the top layer can be reached.
    layers = sorted({layer for layer, _, _ in found["reached"]})
    top = [entry for entry in found["reached"] if entry[0] == layers[-1]] if len(layers) > 1 else found["reached"]
    jumps = out_of_order(top)
    for jump in jumps:
        print(f"{screen}: reading order: {jump}")
    missing = [text for text in SCREEN_TEXTS.get(screen, []) if text not in found["texts"]]
    for text in missing:
        print(f"{screen}: not readable as text: {text!r}")
    problems = check_keys(screen, app) if keys else []
    if keys and screen == "detail-answer":
        problems += check_announcement(screen, app)
    # A tab bar tells which of its tabs is chosen, and its items are tabs.
    for name, selected, roles in found["tab lists"]:
        if name == "Tools" and selected.count(True) != 1:
            problems.append(f"{screen}: the tool row shows {selected.count(True)} chosen tools")
        if name == "Tools" and set(roles) != {"page tab"}:
            problems.append(f"{screen}: the tools read as {sorted(set(roles))}, not as tabs")
    # An alert reads as an alert, named by its title, not as a dialog.
    for title in ALERTS.get(screen, []):
        if ("alert", title) not in found["popups"]:
            problems.append(f"{screen}: {title!r} is not an alert: {found['popups']}")
        if ("dialog", title) in found["popups"]:
            problems.append(f"{screen}: {title!r} reads as a dialog")
    for problem in problems:
        print(problem)
    print(f"{screen}: {len(found['offenders'])} unnamed, {len(jumps)} out of reading order, {len(missing)} texts "
          f"missing, {len(problems)} keyboard faults, {len(found['reached'])} controls read")
    return 1 if found["offenders"] or jumps or missing or problems else 0


if __name__ == "__main__":
    sys.exit(main())
