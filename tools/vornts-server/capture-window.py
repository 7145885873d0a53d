#!/usr/bin/python3
"""Answers the capture window "Vorn Camera Scanner" as a person at the desk would.

It finds the window and its buttons by their names over AT-SPI (the plug-in's
windows carry accessible names), chooses a device in the device list, takes a
picture (Scan with a scanner, a snapshot with a camera, or Load From Disc with
a file), and presses Save; or it presses Cancel. A drop-down list is opened
over AT-SPI and its entry clicked with xdotool at the place AT-SPI reports.

Needs DISPLAY, the session bus of the plug-in's process in
DBUS_SESSION_BUS_ADDRESS (with the accessibility bus running) and xdotool; the
client must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.

  capture-window.py save --source camera|scanner|FILE [--device REGEX] [--name TEXT] [--mouse]
  capture-window.py scan --source camera|scanner [--device REGEX]
                                          chooses the device and presses Scan, nothing more
  capture-window.py cancel
  capture-window.py scanner-test          presses "Test Scanner Control" in the tray window
  capture-window.py count                 prints "capture-window: open N" (the windows open now)
  capture-window.py windows               prints "capture-window: window NAME [active]" for every
                                          shown top-level window (active: it has the keyboard)
  capture-window.py --watch FILE          answer every capture request the peer
                                          reports in FILE ("sent CaptureID(1) ...")

Prints one line per step; the last one is "capture-window: saved at MS"
(the Unix time in milliseconds just before Save was pressed) or
"capture-window: cancelled". Exits 1 with a reason when something is not there.
"""

import argparse
import os
import re
import subprocess
import sys
import time

import pyatspi

TITLE = "Vorn Camera Scanner"
PLEASE_SELECT = "Please Select..."


class Missing(Exception):
    pass


def log(text):
    print("capture-window: " + text, flush=True)


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            result.append(child)
    return result


def walk(node, depth=0):
    yield node
    if depth > 40:
        return
    for child in children(node):
        yield from walk(child, depth + 1)


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def has_state(node, state):
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def usable(node):
    return has_state(node, pyatspi.STATE_SENSITIVE) and has_state(node, pyatspi.STATE_SHOWING)


def wait_for(fn, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Missing(what)
        time.sleep(0.1)


def windows():
    """Top-level windows of every application on the bus, newest application last."""
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        for w in children(app):
            yield w


def capture_windows():
    return [w for w in windows() if name(w) == TITLE and has_state(w, pyatspi.STATE_SHOWING)]


def message_boxes():
    return [w for w in windows() if role(w) in ("alert", "dialog") and name(w) != TITLE
            and has_state(w, pyatspi.STATE_SHOWING) and not any(role(n) == "file chooser" for n in walk(w))]


def box_text(box):
    texts = [name(n) for n in walk(box) if role(n) == "label" and name(n)]
    return " / ".join([name(box)] + texts)


def button(win, label):
    for n in walk(win):
        if role(n) in ("push button", "toggle button") and name(n) == label:
            return n
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def press_when_usable(win, label, timeout):
    b = wait_for(lambda: (lambda x: x if x is not None and usable(x) else None)(button(win, label)), timeout,
                 'the button "%s" never became usable' % label)
    press(b)
    return b


def list_items(combo):
    # The device list is a one-column table in a drop-down; its cells are the entries.
    return [n for n in walk(combo) if role(n) in ("list item", "menu item", "table cell")]


def device_list(win):
    combos = [n for n in walk(win) if role(n) == "combo box"]
    return next((c for c in combos if name(c) == "Device"), combos[0] if combos else None)


def click_at(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                   check=True)


def choose_device(win, pattern, timeout):
    combo = wait_for(lambda: (lambda c: c if c is not None and usable(c) else None)(device_list(win)), timeout,
                     "the device list never became usable")
    action = combo.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    deadline = time.monotonic() + timeout
    while True:
        # The list fills in the background: open it until the device is there.
        action.doAction(names.index("ShowMenu") if "ShowMenu" in names else 0)
        try:
            item = wait_for(lambda: next((i for i in list_items(combo) if pattern.search(name(i))
                                          and has_state(i, pyatspi.STATE_SHOWING)), None), 2, "")
            break
        except Missing:
            subprocess.run(["xdotool", "key", "Escape"], check=False)
            if time.monotonic() > deadline:
                raise Missing("no device matching /%s/ in the list" % pattern.pattern)
            time.sleep(0.5)
    chosen = name(item)
    click_at(item)
    # Qt leaves the cells "showing" after the drop-down closes; a moment suffices.
    time.sleep(0.5)
    log("chose device " + chosen)
    return chosen


def set_name(win, text):
    for n in walk(win):
        if role(n) == "text" and has_state(n, pyatspi.STATE_EDITABLE) and name(n).startswith("Name"):
            n.queryEditableText().setTextContents(text)
            log("typed the name")
            return
    raise Missing('no "Name:" field')


def load_file(win, path, timeout):
    press_when_usable(win, "Load From Disc", timeout)

    def dialog():
        for w in windows():
            if has_state(w, pyatspi.STATE_SHOWING) and any(role(n) == "file chooser" for n in walk(w)):
                return w
            if has_state(w, pyatspi.STATE_SHOWING) and role(w) == "dialog" and name(w) != TITLE \
                    and button(w, "Open") is not None:
                return w
        return None

    d = wait_for(dialog, timeout, "no file dialog opened")
    field = wait_for(lambda: next((n for n in walk(d) if role(n) == "text" and has_state(n, pyatspi.STATE_EDITABLE)),
                                  None), 5, "the file dialog has no name field")
    field.queryEditableText().setTextContents(path)
    press_when_usable(d, "Open", 5)
    wait_for(lambda: not has_state(d, pyatspi.STATE_SHOWING) or d not in list(windows()), 10,
             "the file dialog did not close")
    log("loaded " + path)


def check_boxes():
    boxes = message_boxes()
    if boxes:
        raise Missing("a message box is open: " + box_text(boxes[0]))


def save(args):
    win = wait_for(lambda: (capture_windows() or [None])[-1], args.timeout, "no capture window opened")
    log("window open")
    if args.name is not None:
        set_name(win, args.name)
    source = args.source
    if source in ("camera", "scanner"):
        default = r"(?i)synthetic|camera" if source == "camera" else r"(?i)frontend-tester|scanner"
        choose_device(win, re.compile(args.device or default), args.timeout)
        check_boxes()
        scan = press_when_usable(win, "Scan", args.timeout)
        log("pressed Scan")
        if source == "scanner":
            # The page is read with the controls disabled; Save comes back after it.
            try:
                wait_for(lambda: not usable(scan), 3, "")
            except Missing:
                pass
    else:
        load_file(win, os.path.abspath(source), args.timeout)
    check_boxes()
    save_button = wait_for(lambda: (lambda b: b if b is not None and usable(b) else None)(button(win, "Save")),
                           args.timeout, 'the button "Save" never became usable')
    if source == "camera":
        time.sleep(0.3)  # the snapshot is grabbed on the window thread
    check_boxes()
    if getattr(args, "mouse", False):
        # A real click: the button's own press action comes 100 ms late (Qt
        # animates it), which a benchmark must not count.
        e = save_button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2)], check=True)
        log("saved at %d" % int(time.time() * 1000))
        subprocess.run(["xdotool", "click", "1"], check=True)
    else:
        log("saved at %d" % int(time.time() * 1000))
        press(save_button)
    wait_for(lambda: not capture_windows() or message_boxes(), args.timeout, "the window did not close after Save")
    check_boxes()


def scan(args):
    win = wait_for(lambda: (capture_windows() or [None])[-1], args.timeout, "no capture window opened")
    log("window open")
    default = r"(?i)synthetic|camera" if args.source == "camera" else r"(?i)frontend-tester|scanner"
    choose_device(win, re.compile(args.device or default), args.timeout)
    press_when_usable(win, "Scan", args.timeout)
    log("pressed Scan")


def cancel(args):
    win = wait_for(lambda: (capture_windows() or [None])[-1], args.timeout, "no capture window opened")
    press_when_usable(win, "Cancel", args.timeout)
    wait_for(lambda: not capture_windows(), args.timeout, "the window did not close after Cancel")
    log("cancelled")


def scanner_test(args):
    # The tray window is hidden most of the time; its button still takes a press.
    def test_button():
        for w in windows():
            b = button(w, "Test Scanner Control")
            if b is not None and has_state(b, pyatspi.STATE_SENSITIVE):
                return b
        return None

    press(wait_for(test_button, args.timeout, 'no usable "Test Scanner Control" button'))
    wait_for(lambda: capture_windows(), args.timeout, "the scanner test opened no capture window")
    log("scanner test open")


# The demo's answers: an ID or a driver's ID from the camera, an attachment from the scanner.
WATCHED = {"CaptureID": "camera", "CaptureDriverID": "camera", "CaptureAttachment": "scanner"}


def watch(args):
    seen = 0
    pattern = re.compile(r"^sent (CaptureID|CaptureDriverID|CaptureAttachment)\(")
    while True:
        time.sleep(0.2)
        try:
            with open(args.watch, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError:
            continue
        new, seen = lines[seen:], len(lines)
        for line in new:
            m = pattern.match(line)
            if not m:
                continue
            once = argparse.Namespace(source=WATCHED[m.group(1)], device=None, name=None, timeout=args.timeout,
                                      mouse=False)
            try:
                save(once)
            except Missing as why:
                log("could not answer: %s" % why)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", nargs="?", choices=["save", "scan", "cancel", "scanner-test", "count", "windows"])
    parser.add_argument("--source", default="camera", help="camera, scanner, or a picture file to load")
    parser.add_argument("--device", help="regular expression for the device list entry")
    parser.add_argument("--name", help='text for the "Name:" field')
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--mouse", action="store_true", help="press Save with a mouse click (for timing)")
    parser.add_argument("--watch", help="the peer's output file")
    args = parser.parse_args()
    try:
        if args.watch:
            watch(args)
        elif args.action == "save":
            save(args)
        elif args.action == "scan":
            scan(args)
        elif args.action == "cancel":
            cancel(args)
        elif args.action == "scanner-test":
            scanner_test(args)
        elif args.action == "count":
            log("open %d" % len(capture_windows()))
        elif args.action == "windows":
            for w in windows():
                if has_state(w, pyatspi.STATE_SHOWING):
                    log("window %s%s" % (name(w), " [active]" if has_state(w, pyatspi.STATE_ACTIVE) else ""))
        else:
            parser.error("an action or --watch is needed")
    except Missing as why:
        log("failed: %s" % why)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
