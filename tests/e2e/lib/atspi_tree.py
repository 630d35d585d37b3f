#!/usr/bin/python3
"""What a screen reader is given: the wallet window's accessibility tree as
read over AT-SPI (the bus Orca reads), printed as JSON.

Usage: atspi_tree.py APP_NAME_PART
Prints {"apps": [names seen], "nodes": [...]} where each node of the web
document is {"depth", "role", "name", "states", "text"} in document order,
and "focused" is the deepest node holding the focus (or null). Text is
read from leaves only (the first 400 characters). Runs with Debian's
python3, where python3-pyatspi installs pyatspi.
"""
import json
import sys

import pyatspi

MAX_NODES = 6000
MAX_DEPTH = 80
STATES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_EDITABLE: "editable",
    pyatspi.STATE_MODAL: "modal",
}


def describe(acc, depth):
    try:
        state = acc.getState()
        states = [label for s, label in STATES.items() if state.contains(s)]
    except Exception:  # a node that went away while being read
        states = []
    text = None
    try:
        # Leaves only: a container's text is its children's (and asking
        # WebKit for a container's text can end its web process).
        if acc.childCount > 0:
            raise NotImplementedError
        t = acc.queryText()
        text = t.getText(0, min(t.characterCount, 400))
    except NotImplementedError:
        pass
    except Exception:
        pass
    return {
        "depth": depth,
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "states": states,
        "text": text,
    }


def walk(acc, depth, out):
    if acc is None or len(out) >= MAX_NODES or depth > MAX_DEPTH:
        return
    out.append(describe(acc, depth))
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, out)


def find_document(acc, depth=0):
    """The web document inside the window (role "document web")."""
    if acc is None or depth > MAX_DEPTH:
        return None
    try:
        if acc.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            return acc
        count = acc.childCount
    except Exception:
        return None
    for i in range(count):
        try:
            found = find_document(acc.getChildAtIndex(i), depth + 1)
        except Exception:
            found = None
        if found is not None:
            return found
    return None


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = []
    document = None
    for app in desktop:
        if app is None:
            continue
        apps.append(app.name or "")
        if wanted in (app.name or "") and document is None:
            document = find_document(app)
    nodes = []
    if document is not None:
        walk(document, 0, nodes)
    # The document itself carries the focused state while something in it
    # has the focus: the deepest focused node is the one a reader announces.
    focused = next((n for n in reversed(nodes) if "focused" in n["states"]), None)
    print(json.dumps({"apps": apps, "found": document is not None, "nodes": nodes, "focused": focused}))


main()
