#!/usr/bin/python3
"""A pupil who uses a screen reader and the keyboard alone, for tst_atspi.

Finds the Pelirow window of the process id it is given over AT-SPI, as orca does, checks that
every control is there by its role and accessible name (the own address among them), hears
the new-mail announcements, writes and sends a mail with synthesized keys alone and reads the
inbox's rows. It talks with the test one line at a time: it writes what it did or heard to
standard output ("fail WHY" ends it) and reads "sent" on standard input when the test has had
a mail sent to the window.

Every wait is for an AT-SPI event or for the tree to show something (a row, a focus), with a
deadline; nothing waits for a fixed time.
"""

import sys
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as missing:
    print(f"fail AT-SPI for Python is missing (Debian: python3-pyatspi): {missing}", flush=True)
    sys.exit(1)

# Generous: the machine's cores may be busy with other builds.
DEADLINE_SECONDS = 180

NOTICE = "メールを受信しました"

# Every control of the window by its role and accessible name, with how many share the name
# (a toolbar button and a label button can do the same thing).
CONTROLS = [
    ("frame", "Pelirow\u3000コンピュータ室内メール", 1),
    ("push button", "新規作成", 1),
    ("push button", "返信", 1),
    ("push button", "再編集", 1),
    ("push button", "削除", 2),  # the toolbar's and the label button beneath the mail panel
    ("push button", "メール受信", 1),
    ("push button", "Webページ表示", 2),  # the toolbar's and the mail panel's
    ("push button", "選んだメールを削除", 1),
    ("push button", "表示", 1),
    ("push button", "空きボタン", 1),
    ("push button", "前のページ", 1),
    ("push button", "次のページ", 1),
    ("push button", "Mail", 1),
    ("push button", "i-net", 1),
    ("push button", "終了", 1),
    ("push button", "ページを表示する", 1),
    ("push button", "送信する", 1),
    ("push button", "もどる", 1),
    ("combo box", "宛先", 1),
    ("text", "題名", 1),
    ("text", "本文", 1),
    ("text", "表示するURL", 1),
    ("list", "メール一覧", 1),
    ("list", "フォルダ", 1),
    ("filler", "Webページ", 1),
    ("frame", "メール", 1),
    ("frame", "表示するURL", 1),
    ("label", "画像", 1),
    ("image", "学校の画像", 1),
    ("label", "自分のメールアドレス", 1),
    ("label", "宛先アドレス（▼をクリックして選択）", 1),
    ("label", "題名", 1),
    ("label", "メール送信中", 1),
    ("label", "表示するURL", 1),
    ("label", "ミナセ学習館", 1),
    ("notification", NOTICE, 1),
    # As the inbox's screen names them after the start-up tick.
    ("label", "差出人\u3000\u3000\u3000\u3000\u3000:\u3000件名", 1),
    ("label", "差出人", 1),
    ("label", "日時", 1),
]

KEY_TAB = 0xFF09
KEY_RETURN = 0xFF0D
KEY_F5 = 0xFFC2


def say(line):
    print(line, flush=True)


def fail(why):
    say("fail " + why)
    sys.exit(1)


def role_of(accessible):
    try:
        return accessible.get_role_name()
    except GLib.Error:
        return ""


def name_of(accessible):
    try:
        return accessible.get_name() or ""
    except GLib.Error:
        return ""


def walk(accessible, depth=0):
    """Every accessible below `accessible`, itself first; the tree is read afresh each time."""
    yield accessible
    if depth > 12:
        return
    try:
        count = accessible.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


class ScreenReader:
    def __init__(self, pid):
        self.pid = pid
        self.app = None
        self.announcements = 0
        self.focused = ("", "")
        self.listeners = []
        for event, handler in [
            ("object:state-changed:showing", self.on_showing),
            ("object:state-changed:focused", self.on_focused),
            ("object:property-change:accessible-name", self.on_event),
            ("object:children-changed", self.on_event),
        ]:
            listener = Atspi.EventListener.new(handler)
            listener.register(event)
            self.listeners.append(listener)

    # Events ----------------------------------------------------------------------------------

    def on_event(self, event):
        pass  # wakes the wait, which reads the tree again

    def on_showing(self, event):
        # As orca presents a notification: when it is shown, by its role and its name.
        if event.detail1 == 1 and role_of(event.source) == "notification" \
                and name_of(event.source) == NOTICE:
            self.announcements += 1

    def on_focused(self, event):
        if event.detail1 == 1:
            self.focused = (role_of(event.source), name_of(event.source))

    # Waiting ---------------------------------------------------------------------------------

    def wait(self, what, condition):
        """Runs the event loop until `condition()` gives something, read again after each event
        and at least every tenth of a second; fails at the deadline."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        context = GLib.MainContext.default()
        while True:
            found = condition()
            if found:
                return found
            if time.monotonic() > deadline:
                fail(f"{what}: not within {DEADLINE_SECONDS} s")
            GLib.timeout_add(100, lambda: False)
            context.iteration(True)

    def find_application(self):
        def application():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except GLib.Error:
                    continue
            return None

        self.app = self.wait("the program on the accessibility bus", application)
        # The window's texts change as it works: read them from the program every time.
        self.app.set_cache_mask(Atspi.Cache.NONE)
        return self.app

    def all(self, role, name):
        return [a for a in walk(self.app) if role_of(a) == role and name_of(a) == name]

    def one(self, role, name):
        found = self.all(role, name)
        return found[0] if found else None

    # Keys ------------------------------------------------------------------------------------

    @staticmethod
    def key(keysym):
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)

    @staticmethod
    def control_key(keysym):
        control = 1 << int(Atspi.ModifierType.CONTROL)
        Atspi.generate_keyboard_event(control, None, Atspi.KeySynthType.LOCKMODIFIERS)
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
        Atspi.generate_keyboard_event(control, None, Atspi.KeySynthType.UNLOCKMODIFIERS)

    @staticmethod
    def type(text):
        Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)

    def focus_on(self, role, name):
        self.wait(f"the focus on {role} \"{name}\"", lambda: self.focused == (role, name))


def has_state(accessible, state):
    try:
        return accessible.get_state_set().contains(state)
    except GLib.Error:
        return False


def rows(reader):
    mail_list = reader.one("list", "メール一覧")
    if mail_list is None:
        return []
    return [name_of(row) for row in walk(mail_list) if role_of(row) == "list item"]


def wait_for_the_test(line):
    got = sys.stdin.readline().strip()
    if got != line:
        fail(f"the test said \"{got}\", not \"{line}\"")


def main():
    if len(sys.argv) != 4:
        fail("usage: atspi_pupil.py PID OWN_ADDRESS CLASSMATES_ADDRESS")
    pid, own, other = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    reader = ScreenReader(pid)
    app = reader.find_application()
    say("found " + name_of(app))

    # The mail screen, which the start-up tick shows a few seconds after the start (it would
    # send a mail being written), with the classmate on the address list from the mail page.
    def mail_screen_with_classmate():
        panel = reader.one("frame", "メール")
        combo = reader.one("combo box", "宛先")
        return panel is not None and has_state(panel, Atspi.StateType.SHOWING) \
            and combo is not None \
            and any(role_of(a) == "list item" and name_of(a) == other for a in walk(combo))
    reader.wait(f"the mail screen, {other} on the address list", mail_screen_with_classmate)

    expected = CONTROLS + [("label", own, 1)]
    missing = [f"{role} \"{name}\" x{count}" for role, name, count in expected
               if len(reader.all(role, name)) < count]
    if missing:
        fail("controls not found by name: " + "; ".join(missing))
    say("controls")

    # A new mail, while the pupil writes one.
    reader.control_key(ord("n"))
    reader.focus_on("combo box", "宛先")
    for mail in (1, 2):
        say(f"ready {mail}")
        wait_for_the_test("sent")
        reader.key(KEY_F5)  # メール受信
        reader.wait(f"announcement {mail}", lambda: reader.announcements >= mail)
        say(f"heard {mail}")
    notice = reader.one("notification", NOTICE)
    if notice is None or not has_state(notice, Atspi.StateType.SHOWING):
        fail("the notice of new mail is not on screen while the pupil writes")

    # The mail, with keys alone: the focus is still where the pupil was typing.
    reader.focus_on("combo box", "宛先")
    reader.type(other)
    reader.key(KEY_TAB)
    reader.focus_on("text", "題名")
    reader.type("written with keys")
    reader.key(KEY_TAB)
    reader.focus_on("text", "本文")
    reader.type("no mouse was used")
    reader.key(KEY_TAB)
    reader.focus_on("push button", "送信する")
    reader.key(KEY_RETURN)

    # Sending shows the inbox: its rows are the two new mails, newest first.
    listed = reader.wait("the inbox's rows",
                         lambda: rows(reader) if len(rows(reader)) >= 2 else None)
    for row in listed:
        say("row " + row)
    if has_state(reader.one("notification", NOTICE), Atspi.StateType.SHOWING):
        fail("the notice of new mail stays after the inbox is shown")
    say("done")


if __name__ == "__main__":
    main()
