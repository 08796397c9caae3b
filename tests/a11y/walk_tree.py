#!/usr/bin/python3
"""Walks the accessibility tree of a running Tomely window over AT-SPI and
prints every control a person can reach (focusable and shown) that has no
name or no role, with its path. Exit status 1 when there is one, 2 when the
app never appeared on the accessibility bus.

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


def walk(node, path, offenders, dump, depth=0):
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
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, here, offenders, dump, depth + 1)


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
    walk(app, [], offenders, dump)
    for path in offenders:
        print(f"{screen}: no name or role: {path}")
    print(f"{screen}: {len(offenders)} unnamed controls")
    return 1 if offenders else 0


if __name__ == "__main__":
    sys.exit(main())
