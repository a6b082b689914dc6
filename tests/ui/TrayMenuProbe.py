#!/usr/bin/python3
"""The tray menu, open, as a screen reader meets it over the accessibility
bus: moving down the menu focuses its first item, and the menu that holds it
is a child of the application, showing, with every item of the menu, so that
a screen reader can read it whole. Run while the menu is open; presses Down
itself. Prints what is wrong and exits 1; exits 0 when all holds."""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

# "Файл помощи" shows only where the help file is.
ITEMS = ["Файлы", "Типы файлов", "Настройки", "Приостановить слежение", "Выход"]
problems = []


def fail(text):
    problems.append(text)
    print("FAIL: " + text, file=sys.stderr)


def describe(node):
    if node is None:
        return "(none)"
    return "[%s | %s]" % (node.getRoleName(), node.name)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Sentinax":
            return app
    return None


focused = []


def on_focus(event):
    if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_MENU_ITEM:
        focused.append(event.source)
        pyatspi.Registry.stop()


def press_down():
    subprocess.run(["xdotool", "key", "Down"], check=False)
    return False


def give_up():
    pyatspi.Registry.stop()
    return False


app = application()
if app is None:
    print("FAIL: the program is not on the accessibility bus", file=sys.stderr)
    sys.exit(1)
pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
GLib.timeout_add(500, press_down)
GLib.timeout_add(20000, give_up)
pyatspi.Registry.start()
if not focused:
    print("FAIL: Down in the open menu focused no menu item", file=sys.stderr)
    sys.exit(1)

item = focused[0]
menu = item.parent
children = [app.getChildAtIndex(i) for i in range(app.childCount)]
print("focused %s in %s; its parent %s, index there %d; the application's children: %s"
      % (describe(item), describe(menu), describe(menu.parent if menu else None),
         menu.getIndexInParent() if menu else -2, ", ".join(describe(c) for c in children)))
if item.name != ITEMS[0]:
    fail("the first item is %r" % item.name)
if menu is None or menu.getRole() not in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU):
    fail("the item's parent is %s, not a menu" % describe(menu))
    sys.exit(1)
if menu not in children:
    fail("the open menu is not among the application's children")
if menu.parent != app:
    fail("the menu's parent is %s, not the application" % describe(menu.parent))
elif children[menu.getIndexInParent()] != menu:
    fail("the menu's index in the application (%d) is not where the application lists it"
         % menu.getIndexInParent())
if not menu.getState().contains(pyatspi.STATE_SHOWING):
    fail("the open menu is not showing")
shown = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
names = [n.name for n in shown if n.name and n.getState().contains(pyatspi.STATE_SHOWING)]
if [n for n in names if n != "Файл помощи"] != ITEMS:
    fail("the menu shows the items %r" % names)
sys.exit(1 if problems else 0)
