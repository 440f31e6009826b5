#!/usr/bin/python3
"""The window as a screen reader sees it: every control's role and name read over AT-SPI from the
running program, then the result lists read back after text is typed into the search edits.

Usage: test_tree.py KOLVANE_BINARY
Needs an X display, a D-Bus session bus and the accessibility bus (tests/x11session starts them)."""

import os
import subprocess
import sys
import tempfile
import time

import dbus
import pyatspi

DEADLINE = 30.0
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)


def wait_for(what, probe, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    sys.exit("FAIL: timed out waiting for " + what)


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def shown(node):
    # A hidden control (an empty reading hint) stays in the tree but is not read out.
    return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)


def walk(node, out):
    for child in node:
        if not shown(child):
            continue
        out.append(child)
        walk(child, out)
    return out


def role(node):
    return node.getRoleName()


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


# Objects 1 Alpha, 2 Beta, 3 Gamma; Alpha -> Beta is 12.345 km, Beta -> Alpha 99.
PAIRS = (b"0;Alpha;1;0;Beta;2;0;12.345\r\n"
         b"0;Alpha;1;0;Gamma;3;0;12,5\r\n"
         b"0;Beta;2;0;Alpha;1;0;99\r\n")


def main():
    binary = sys.argv[1]
    data = tempfile.mkdtemp(prefix="kolvane-a11y-")
    with open(os.path.join(data, "Vardel.csv"), "wb") as f:
        f.write(PAIRS)
    # The registry runs before the program starts, so the program finds it and joins the tree at once.
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    dbus.bus.BusConnection(address).start_service_by_name("org.a11y.atspi.Registry")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    proc = subprocess.Popen([binary, "--data-dir", data], env=env)
    try:
        run_checks(proc)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
    if failures:
        sys.exit("%d check(s) failed" % len(failures))
    print("all accessibility checks passed")


def run_checks(proc):
    app = wait_for("the program on the accessibility bus", lambda: find_app(proc.pid))

    def frame():
        for child in app:
            if child is not None and role(child) == "frame" and child.name == "Поиск объектов":
                return child
        return None

    window = wait_for("the main window in the tree", frame)
    # The whole tree, role and name, in order: what a reader walks through.
    def outline(node, depth, out):
        for child in node:
            if shown(child):
                out.append("%s%s %r" % ("  " * depth, role(child), child.name))
                outline(child, depth + 1, out)
        return out
    expected = [
        "panel ''",
        "  label 'Наименование или ID первого объекта'",
        "  text 'Наименование или ID первого объекта'",
        "  list 'Результаты: первый объект'",
        "panel ''",
        "  label 'Наименование или ID второго объекта'",
        "  text 'Наименование или ID второго объекта'",
        "  list 'Результаты: второй объект'",
        "label 'Расстояние (км)'",
        "text 'Расстояние (км)'",
        "push button 'Опции'",
    ]
    got = outline(window, 0, [])
    check(got == expected, "the tree:\n" + "\n".join(got))
    nodes = walk(window, [])
    by_role = {}
    for n in nodes:
        by_role.setdefault(role(n), []).append(n)

    def names(r):
        return sorted(n.name for n in by_role.get(r, []))

    # What a screen reader reads, control by control: no control without a name, no stray text.
    check(names("label") == sorted(["Наименование или ID первого объекта",
                                    "Наименование или ID второго объекта", "Расстояние (км)"]),
          "labels: %r" % names("label"))
    edits = by_role.get("text", [])
    check(sorted(n.name for n in edits) == sorted(["Наименование или ID первого объекта",
                                                   "Наименование или ID второго объекта",
                                                   "Расстояние (км)"]),
          "edit names: %r" % [n.name for n in edits])
    check(names("list") == ["Результаты: второй объект", "Результаты: первый объект"],
          "list names: %r" % names("list"))
    buttons = by_role.get("push button", [])
    check([b.name for b in buttons] == ["Опции"], "buttons: %r" % [b.name for b in buttons])
    if buttons:
        check(buttons[0].description.startswith("Опции (") and "D" in buttons[0].description,
              "options button description: %r" % buttons[0].description)
    for n in nodes:
        check("Panel" not in n.name, "stray text %r (%s)" % (n.name, role(n)))
        if role(n) in ("text", "list", "push button", "label", "list item"):
            check(n.name.strip() != "", "a %s without a name" % role(n))

    edit = {n.name: n for n in edits}
    first = edit.get("Наименование или ID первого объекта")
    second = edit.get("Наименование или ID второго объекта")
    distance = edit.get("Расстояние (км)")
    if not (first and second and distance):
        return
    check(distance.getState().contains(pyatspi.STATE_READ_ONLY)
          or not distance.getState().contains(pyatspi.STATE_EDITABLE),
          "the distance field is editable")
    check(first.getState().contains(pyatspi.STATE_EDITABLE), "the first search edit is not editable")

    # Each label names its edit by a relation too, which is how readers link them.
    for label in by_role.get("label", []):
        targets = [r.getTarget(0).name for r in label.getRelationSet()
                   if r.getRelationType() == pyatspi.RELATION_LABEL_FOR]
        check(targets == [label.name], "label %r is the label for %r" % (label.name, targets))

    lists = {n.name: n for n in by_role.get("list", [])}

    def rows(lst):
        return [c.name for c in lst if c is not None]

    # Typing through the editable-text interface, as assistive tools type.
    first.queryEditableText().setTextContents("Alpha")
    left = lists["Результаты: первый объект"]
    wait_for("rows in the first list", lambda: rows(left))
    check(rows(left)[0] == "Alpha", "first list after 'Alpha': %r" % rows(left))
    second.queryEditableText().setTextContents("2")
    right = lists["Результаты: второй объект"]
    wait_for("the row for ID 2", lambda: rows(right) == ["Beta"])
    wait_for("the distance read out", lambda: text_of(distance) == "12")
    check(text_of(distance) == "12", "distance field: %r" % text_of(distance))
    # The selected row is the one a reader announces.
    check(right[0].getState().contains(pyatspi.STATE_SELECTED), "row 0 of the second list is not selected")
    second.queryEditableText().setTextContents("Gamma")
    wait_for("the rows for 'Gamma'", lambda: rows(right) and rows(right)[0] == "Gamma")
    check(rows(right)[0] == "Gamma", "second list after 'Gamma': %r" % rows(right))
    check(text_of(distance) == "13", "distance to Gamma: %r" % text_of(distance))
    check(proc.poll() is None, "the program ended during the checks")


if __name__ == "__main__":
    main()
