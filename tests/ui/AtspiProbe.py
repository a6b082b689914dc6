#!/usr/bin/python3
"""The window as a screen reader meets it over the accessibility bus: the page
tabs are a page tab list whose "Press" action shows the page, every focusable
control has a name, and no two buttons share one; the window is a frame,
active, and its panels are panels, not frames. Prints what is wrong and
exits 1; exits 0 when all holds."""
import sys
import time

import pyatspi

DEADLINE = 60
problems = []


def fail(text):
    problems.append(text)
    print("FAIL: " + text, file=sys.stderr)


def wait(condition, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if condition():
                return True
        except Exception:  # the tree changes while we read it
            pass
        time.sleep(0.1)
    return False


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Sentinax":
            return app
    return None


def walk(node, out):
    out.append(node)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, out)
    return out


def has(node, state):
    return node.getState().contains(state)


app = None
if not wait(lambda: application() is not None and application().childCount > 0, DEADLINE):
    print("FAIL: the program is not on the accessibility bus", file=sys.stderr)
    sys.exit(1)
app = application()
nodes = walk(app, [])

lists = [n for n in nodes if n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST]
if len(lists) != 1:
    fail("%d page tab lists" % len(lists))
    sys.exit(1)
tabs = [lists[0].getChildAtIndex(i) for i in range(lists[0].childCount)]
names = [t.name for t in tabs]
if names != ["Файлы", "Типы файлов", "Настройки"]:
    fail("page tabs named %r" % names)
for t in tabs:
    if t.getRole() != pyatspi.ROLE_PAGE_TAB:
        fail("%r is a %s" % (t.name, t.getRoleName()))


def selected():
    return [has(t, pyatspi.STATE_SELECTED) for t in tabs]


def showing(name, role):
    return any(n.name == name and n.getRole() == role and has(n, pyatspi.STATE_SHOWING) for n in walk(app, []))


if selected() != [True, False, False]:
    fail("at start the tabs are selected as %r" % selected())
# What shows once each page is chosen.
shown = {0: ("Найденные файлы", pyatspi.ROLE_LIST), 1: ("Наименование", pyatspi.ROLE_TEXT),
         2: ("Показывать лог", pyatspi.ROLE_CHECK_BOX)}
for page in (2, 1, 0):
    action = tabs[page].queryAction()
    actions = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in actions:
        fail("tab %r offers %r" % (names[page], actions))
        continue
    action.doAction(actions.index("Press"))
    want = [i == page for i in range(3)]
    if not wait(lambda: selected() == want):
        fail("after Press on %r the tabs are selected as %r" % (names[page], selected()))
    if not wait(lambda: showing(*shown[page])):
        fail("after Press on %r, %r does not show" % (names[page], shown[page][0]))

nodes = walk(app, [])
buttons = {}
focusable = 0
for n in nodes:
    if has(n, pyatspi.STATE_FOCUSABLE):
        focusable += 1
        if not n.name.strip():
            fail("a focusable %s without a name (parent %r)" % (n.getRoleName(), n.parent.name if n.parent else None))
    if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PAGE_TAB,
                       pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON):
        buttons.setdefault(n.name, []).append(n.getRoleName())
for name, roles in buttons.items():
    if len(roles) > 1:
        fail("%d buttons named %r" % (len(roles), name))
texts = sorted(n.name for n in nodes if n.getRole() == pyatspi.ROLE_TEXT and has(n, pyatspi.STATE_EDITABLE))
if texts != sorted(["Папка", "Наименование", "Расширение файла", "Кроме", "Запуск программы"]):
    fail("the edit fields are named %r" % texts)
for name in ("Выбрать папку", "Выбрать программу"):
    if name not in buttons:
        fail("no button named %r" % name)
if focusable < 20:
    fail("only %d focusable controls seen" % focusable)
# A screen reader takes a frame for a window: the window is one, active
# while it is, and nothing inside it is one, or the focus inside such a node
# would count as the focus in a window in the background.
frames = [n for n in nodes if n.getRole() == pyatspi.ROLE_FRAME]
windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
main = [w for w in windows if w is not None and w.name == "Sentinax"]
if len(main) != 1 or main[0].getRole() != pyatspi.ROLE_FRAME:
    fail("the window is %r" % [(w.name, w.getRoleName()) for w in windows if w is not None])
elif not wait(lambda: has(main[0], pyatspi.STATE_ACTIVE)):
    fail("the window that has the focus is not active")
inner = [n for n in frames if n not in windows]
if inner:
    fail("%d frames inside the window (parents %r)" % (len(inner), [n.parent.getRoleName() for n in inner]))
panels = [n for n in nodes if n.getRole() == pyatspi.ROLE_PANEL]
if len(panels) < 3:
    fail("only %d panels" % len(panels))
print("%d nodes, %d focusable, %d buttons" % (len(nodes), focusable, len(buttons)))
sys.exit(1 if problems else 0)
