#!/usr/bin/env python3
"""Real input for the window under test: moves the X pointer through the given
screen points and taps Shift, through the XTest extension of the test's own X
server (the same path a mouse and keyboard take).
Usage: x_input.py X Y [X Y ...]"""
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")
points = [int(v) for v in sys.argv[1:]]
for x, y in zip(points[0::2], points[1::2]):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    x11.XSync(display, 0)
shift = x11.XKeysymToKeycode(display, 0xFFE1)  # Shift_L: changes nothing on the page
xtst.XTestFakeKeyEvent(display, shift, 1, 0)
xtst.XTestFakeKeyEvent(display, shift, 0, 0)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
