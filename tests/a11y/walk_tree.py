#!/usr/bin/python3
"""Walks the accessibility tree of a running Tomely window over AT-SPI and
prints every control a person can reach (focusable and shown) that has no
name or no role, with its path, and every control that a screen reader
reaches after one that stands below it (reading order against the visual
order). Exit status 1 when there is one, 2 when the app never appeared on
the accessibility bus.

    walk_tree.py SCREEN_NAME [--dump]
"""
import sys
import time

import pyatspi

NAMELESS_OK = {"scroll bar"}  # named by the view they scroll; Orca reads their value
NO_ROLE = {"unknown", "invalid", "redundant object"}


def find_app(timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and (app.name or "").lower() == "tomely" and app.childCount > 0:
                return app
        time.sleep(0.3)
    return None


def label(node):
    return f"{node.getRoleName()}:{node.name!r}"


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)
    except Exception:  # no component interface, or gone
        return None


def walk(node, path, offenders, dump, reached, depth=0, place=()):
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
    reachable = states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(pyatspi.STATE_SHOWING)
    if dump:
        print("  " * depth + f"{role} {name!r} {node.description!r}" + (" [focusable]" if reachable else ""))
    if reachable and (role in NO_ROLE or (not name and role not in NAMELESS_OK)):
        offenders.append(" > ".join(here))
    if reachable and role not in NAMELESS_OK:
        box = extents(node)
        if box is not None and box[2] > 0 and box[3] > 0:
            # Compared only within one layer of the window (the page, each
            # sheet), known by its position in the tree.
            reached.append((place[:2], " > ".join(here), box))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, here, offenders, dump, reached, depth + 1, place + (i,))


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


def main():
    screen = sys.argv[1]
    dump = "--dump" in sys.argv
    app = find_app()
    if app is None:
        print(f"{screen}: the app did not appear on the accessibility bus")
        return 2
    # The screen settles (sheets slide in) before it is read.
    time.sleep(2)
    offenders = []
    reached = []
    walk(app, [], offenders, dump, reached)
    for path in offenders:
        print(f"{screen}: no name or role: {path}")
    jumps = out_of_order(reached)
    for jump in jumps:
        print(f"{screen}: reading order: {jump}")
    print(f"{screen}: {len(offenders)} unnamed controls, {len(jumps)} out of reading order, "
          f"{len(reached)} controls read")
    return 1 if offenders or jumps else 0


if __name__ == "__main__":
    sys.exit(main())
