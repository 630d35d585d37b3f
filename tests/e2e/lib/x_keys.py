#!/usr/bin/env python3
"""Real keyboard input for native dialogs of the window under test (the GTK
file chooser), through the XTest extension of the test's own X server.
Usage: x_keys.py STEP [STEP ...] where a STEP is "key:NAME" (an X keysym name,
optionally with "ctrl+" / "shift+" in front, e.g. key:ctrl+l, key:Return) or
"text:CHARS" (typed one character at a time, Shift added where the layout
needs it)."""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
x11.XKeycodeToKeysym.restype = ctypes.c_ulong
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")


def code(name):
    sym = x11.XStringToKeysym(name.encode())
    if not sym:
        sys.exit(f"unknown key {name}")
    return sym, x11.XKeysymToKeycode(display, sym)


def press(keycodes):
    for kc in keycodes:
        xtst.XTestFakeKeyEvent(display, kc, 1, 0)
    for kc in reversed(keycodes):
        xtst.XTestFakeKeyEvent(display, kc, 0, 0)
    x11.XSync(display, 0)
    time.sleep(0.03)


SHIFT = code("Shift_L")[1]
CTRL = code("Control_L")[1]

for step in sys.argv[1:]:
    kind, _, value = step.partition(":")
    if kind == "key":
        parts = value.split("+")
        mods = [CTRL if p == "ctrl" else SHIFT for p in parts[:-1]]
        press(mods + [code(parts[-1])[1]])
    elif kind == "text":
        for ch in value:
            sym = ord(ch)  # Latin-1 characters are their own keysyms
            kc = x11.XKeysymToKeycode(display, sym)
            if not kc:
                sys.exit(f"no key for {ch!r}")
            shifted = x11.XKeycodeToKeysym(display, kc, 0) != sym
            press(([SHIFT] if shifted else []) + [kc])
    else:
        sys.exit(f"unknown step {step}")
x11.XCloseDisplay(display)
