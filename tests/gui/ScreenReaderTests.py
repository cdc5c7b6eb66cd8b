#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The window as a screen reader sees it, from outside the process: the test starts its own X server
# (Xvfb, with openbox), its own session bus and accessibility bus, and the program with the
# accessibility bridge on, then reads the window through AT-SPI (pyatspi) and types with xdotool,
# as a user with a screen reader does. Everything started here is stopped here, also on failure.
#   ScreenReaderTests.py <path of vostrel> <work folder> [unittest arguments]
# Runs with Debian's /usr/bin/python3, the one that has pyatspi.
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

WAIT_SECONDS = 20  # the longest any one step may take before the check fails
POLL_SECONDS = 0.05
PR_SET_PDEATHSIG = 1
X_SERVER_ATTEMPTS = 3
FIRST_DISPLAY = 400
LAST_DISPLAY = 999

PROGRAM = None
WORK = None


def die_with_parent():
    # A test runner that is killed outright takes what it started along.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class TStarted:
    """The processes started, each in a group of its own, stopped in the reverse order."""

    def __init__(self):
        self.processes = []

    def start(self, command, log, env=None, **options):
        out = open(log, "wb")
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=env,
                                   start_new_session=True, preexec_fn=die_with_parent, **options)
        out.close()
        self.processes.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        # What the process started in its group (the accessibility bus's daemons) goes too.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if process in self.processes:
            self.processes.remove(process)

    def stop_all(self):
        for process in reversed(list(self.processes)):
            self.stop(process)


def idle(seconds):
    # A reader answers the bus while it waits: key events it listens to wait for its answer.
    if "pyatspi" not in globals():
        time.sleep(seconds)
        return
    from gi.repository import GLib
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        left = deadline - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, POLL_SECONDS / 5))


def wait_for(what, check, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {seconds}s for {what}")
        idle(POLL_SECONDS)


def succeeds(command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class TDesktop:
    """An X server, a window manager, a session bus and the accessibility bus, for one test run."""

    def __init__(self, folder):
        self.started = TStarted()
        self.folder = folder
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        for name in ("home", "config", "cache", "data"):
            os.mkdir(os.path.join(folder, name))
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.env.update(HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_CACHE_HOME=os.path.join(folder, "cache"),
                        XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=runtime)

    def start(self):
        self.start_x_server()
        # The session bus, its address read from its first line.
        address_read, address_write = os.pipe()
        self.started.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--print-address={address_write}"], self.log("session-bus"), self.env,
                           pass_fds=(address_write,))
        os.close(address_write)
        with os.fdopen(address_read) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise AssertionError("the session bus gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.started.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           self.log("at-spi-bus"), self.env)
        wait_for("the accessibility bus", lambda: b"unix:" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], capture_output=True, env=self.env).stdout)
        # pyatspi finds the buses through the environment, read once when it is first imported.
        os.environ.update(self.env)
        global pyatspi
        import pyatspi

    def log(self, name):
        return os.path.join(self.folder, name + ".log")

    def start_x_server(self):
        # Seen on a busy machine: now and then openbox could not open a display that had just
        # answered (another program's X server coming or going at the same time); a fresh
        # server then does.
        for attempt in range(1, X_SERVER_ATTEMPTS + 1):
            suffix = f"-{attempt}" if attempt > 1 else ""
            # A display far above those other programs pick, free by its lock file; Xvfb names it
            # once it takes connections, and ends at once if another server has it after all.
            number = random.choice([n for n in range(FIRST_DISPLAY, LAST_DISPLAY + 1)
                                    if not os.path.exists(f"/tmp/.X{n}-lock")
                                    and not os.path.exists(f"/tmp/.X11-unix/X{n}")])
            display_read, display_write = os.pipe()
            server = self.started.start(
                ["Xvfb", f":{number}", "-displayfd", str(display_write), "-screen", "0",
                 "1400x900x24", "-nolisten", "tcp"], self.log("xvfb" + suffix), self.env,
                pass_fds=(display_write,))
            os.close(display_write)
            with os.fdopen(display_read) as pipe:
                named = pipe.readline().strip()
            display = f":{number}"
            if named != str(number):
                print(f"Xvfb did not start on {display} (try {attempt})", file=sys.stderr)
                self.started.stop(server)
                continue
            self.env["DISPLAY"] = display
            wait_for(f"the X server on {display}", lambda: succeeds(["xdpyinfo", "-display", display]))
            manager = self.started.start(["openbox"], self.log("openbox" + suffix), self.env)
            try:
                wait_for(f"openbox on {display}", lambda: manager.poll() is not None or
                         b"window id" in subprocess.run(
                             ["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, env=self.env).stdout)
            except AssertionError:
                pass
            if manager.poll() is None and b"window id" in subprocess.run(
                    ["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                    capture_output=True, env=self.env).stdout:
                return
            print(f"openbox did not start on {display} (try {attempt})", file=sys.stderr)
            self.started.stop(manager)
            self.started.stop(server)
        raise AssertionError(f"no X server with openbox after {X_SERVER_ATTEMPTS} tries")

    def stop(self):
        self.started.stop_all()


DESKTOP = None


def accessible_children(node):
    children = []
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            children.append(child)
    return children


def walk(node):
    yield node
    for child in accessible_children(node):
        yield from walk(child)


def state_has(node, state):
    return node.getState().contains(state)


class TProgram:
    """The program under test, started with the bridge on, and its accessible tree."""

    def __init__(self, test, *arguments):
        self.test = test
        self.folder = tempfile.mkdtemp(dir=DESKTOP.folder, prefix="program-")
        env = dict(DESKTOP.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        self.log = os.path.join(self.folder, "program.log")
        self.process = DESKTOP.started.start([PROGRAM, *arguments], self.log, env, cwd=self.folder)
        test.addCleanup(self.close)
        self.app = wait_for("the program on the accessibility bus", self.find_application)
        self.frame = wait_for("the main window in the tree", lambda: next(
            (c for c in accessible_children(self.app) if c.getRoleName() == "frame"), None))
        self.window = wait_for("the main window on the X server", self.find_x_window)
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], env=DESKTOP.env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def find_application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in accessible_children(desktop):
            try:
                if app.get_process_id() == self.process.pid:
                    return app
            except Exception:
                pass
        return None

    def find_x_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                               capture_output=True, text=True, env=DESKTOP.env).stdout.split()
        return found[0] if found else None

    def close(self):
        DESKTOP.started.stop(self.process)

    def nodes(self, role):
        return [n for n in walk(self.frame) if n.getRoleName() == role]

    def text_area(self):
        areas = [n for n in self.nodes("text") if state_has(n, pyatspi.STATE_SHOWING)]
        self.test.assertEqual(len(areas), 1, "one text area on show")
        return areas[0]

    def dialog(self, name):
        from gi.repository import GLib
        for node in accessible_children(self.app):
            try:
                if node.getRoleName() in ("dialog", "file chooser") and node.name == name and \
                        state_has(node, pyatspi.STATE_SHOWING):
                    return node
            except GLib.GError:
                pass  # a window that went while it was asked about
        return None

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=DESKTOP.env, check=True)

    def open_file(self, path):
        """File > Open..., the name typed into the dialog, Enter: as a user opens a file."""
        self.keys("alt+f")
        menu = self.nodes("popup menu")[0]
        wait_for("the File menu", lambda: state_has(menu, pyatspi.STATE_SHOWING))
        self.keys("o")
        wait_for("the Open dialog", lambda: self.dialog("Open"))
        subprocess.run(["xdotool", "type", "--delay", "20", path], env=DESKTOP.env, check=True)
        self.keys("Return")
        # Enter may first close the name completion list; then it takes a second one.
        try:
            wait_for("the Open dialog to close", lambda: self.dialog("Open") is None, 3)
        except AssertionError:
            self.keys("Return")
            wait_for("the Open dialog to close", lambda: self.dialog("Open") is None)


def whole_text(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


class TEvents:
    """The events of some types the program sends while a step runs."""

    def __init__(self, *types):
        self.types = types
        self.events = []
        for kind in types:
            pyatspi.Registry.registerEventListener(self.events.append, kind)

    def wait(self, what, match):
        return wait_for(what, lambda: next((e for e in self.events if match(e)), None))

    def close(self):
        for kind in self.types:
            pyatspi.Registry.deregisterEventListener(self.events.append, kind)


class TReader:
    """Listens as a screen reader does: to focus, window and caret events, and to every key
    stroke, which the program then holds back until the reader has answered."""

    EVENTS = ("window:activate", "object:state-changed:focused", "object:text-caret-moved")

    def __init__(self, test):
        self.keys = []
        self.events = TEvents(*self.EVENTS)
        pyatspi.Registry.registerKeystrokeListener(
            self.key, mask=pyatspi.allModifiers(),
            kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True,
            preemptive=True)
        test.addCleanup(self.close)

    def key(self, event):
        self.keys.append((event.type == pyatspi.KEY_RELEASED_EVENT, event.event_string))
        return False  # heard, not taken: the program handles it

    def releases(self):
        return sum(1 for released, _ in self.keys if released)

    def close(self):
        pyatspi.Registry.deregisterKeystrokeListener(
            self.key, mask=pyatspi.allModifiers(),
            kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
        self.events.close()


class ScreenReaderTest(unittest.TestCase):
    def write(self, name, data):
        path = os.path.join(DESKTOP.folder, name)
        with open(path, "wb") as out:
            out.write(data)
        return path


def main():
    global PROGRAM, WORK, DESKTOP
    if len(sys.argv) < 3:
        sys.exit("usage: ScreenReaderTests.py <path of vostrel> <work folder> [unittest arguments]")
    PROGRAM = os.path.realpath(sys.argv[1])
    WORK = os.path.realpath(sys.argv[2])
    for tool in ("Xvfb", "openbox", "xdotool", "xdpyinfo", "xprop", "dbus-daemon", "dbus-send"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed")
    if not os.access("/usr/libexec/at-spi-bus-launcher", os.X_OK):
        sys.exit("at-spi2-core is not installed")
    os.makedirs(WORK, exist_ok=True)
    folder = tempfile.mkdtemp(dir=WORK, prefix="run-")
    DESKTOP = TDesktop(folder)
    # A stop from outside (CTest's timeout) still cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    passed = False
    try:
        DESKTOP.start()
        result = unittest.main(module="__main__", argv=[sys.argv[0], *sys.argv[3:]], exit=False,
                               verbosity=2).result
        passed = result.wasSuccessful()
    finally:
        DESKTOP.stop()
        if passed:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print(f"logs kept in {folder}", file=sys.stderr)
    sys.exit(0 if passed else 1)


# ---- The tests

class WindowStructureTest(ScreenReaderTest):
    def test_the_text_area_is_named_and_the_scratch_area_is_not_there(self):
        program = TProgram(self)
        areas = program.nodes("text")
        self.assertEqual([a.name for a in areas], ["Text"],
                         "one text object, named Text before any file is open")

        path = self.write("named.asm", b"mov ax,0FFh\r\n")
        program = TProgram(self, path)
        wait_for("the text area named after the file",
                 lambda: [a.name for a in program.nodes("text")] == ["named.asm"])

    def test_the_separator_is_a_separator_without_a_name(self):
        program = TProgram(self)
        separators = program.nodes("separator")
        self.assertEqual(len(separators), 1, "the File menu's one separator")
        self.assertEqual(separators[0].name, "", "a separator is read as a line, not as \"-\"")
        items = [n.name for n in program.nodes("menu item")]
        self.assertEqual(items, ["File", "Open...", "Save", "Save As...", "Exit"])


class BigTextTest(ScreenReaderTest):
    MAX_TOLD = 64 * 1024  # characters of one change a reader is told at most
    LINES = 100000

    def test_a_reader_is_never_handed_the_whole_of_a_big_file(self):
        line = b"mov ax,0FFh\r\n"
        path = self.write("big.asm", line * self.LINES)
        changes = TEvents("object:text-changed:insert", "object:text-changed:delete")
        self.addCleanup(changes.close)
        program = TProgram(self)
        area = program.text_area()
        program.open_file(path)
        wait_for("the converted text", lambda: area.queryText().getText(0, len(line)) ==
                 "mov ax,$FFh\r\n")
        changes.wait("the insert of the loaded text",
                     lambda e: e.type == "object:text-changed:insert" and e.detail1 == 0)
        told = [(e.type, e.detail1, len(e.any_data)) for e in changes.events]
        longest = max(length for _, _, length in told)
        self.assertLessEqual(longest, self.MAX_TOLD, f"a reader was told {told}")
        self.assertEqual(area.queryText().characterCount, len(line) * self.LINES,
                         "the reader reads the whole text through the text interface")


class HugeRequestTest(ScreenReaderTest):
    # Bytes 0xE9 take two bytes each in UTF-8: the whole text, asked for at once, is more than
    # the 128 MiB a D-Bus message holds, while the file stays small enough to load quickly.
    LINE = b"\xe9" * 98 + b"\r\n"
    LINES = 700000
    MAX_ANSWER_BYTES = (128 << 20) - (1 << 20)  # as the program documents it

    def test_a_request_larger_than_the_bus_carries_is_answered_in_part(self):
        from gi.repository import Atspi, GLib
        path = self.write("huge.asm", self.LINE * self.LINES)
        program = TProgram(self, path)
        text = program.text_area().queryText()
        whole = len(self.LINE) * self.LINES
        wait_for("the loaded text", lambda: text.characterCount == whole, 120)
        # The reply takes a while to cross the bus; the reader's own timeout is under a second.
        Atspi.set_timeout(120000, 120000)
        self.addCleanup(Atspi.set_timeout, 800, 15000)
        try:
            answer = text.getText(0, -1)
        except GLib.GError as failure:
            self.fail(f"the request failed: {failure}")
        self.assertGreater(len(answer), 0)
        self.assertLessEqual(len(answer.encode("utf-8")), self.MAX_ANSWER_BYTES)
        self.assertEqual(answer[:3], "\u00e9\u00e9\u00e9")
        # The rest is there for the asking, from where the answer ended.
        rest = text.getText(len(answer), len(answer) + 100)
        self.assertEqual(len(rest), 100)
        # The program is still on the bus, for this reader and for a new look at the tree.
        self.assertIsNotNone(program.find_application(), "the program left the tree")
        self.assertEqual(text.getText(0, 2), "\u00e9\u00e9")
        self.assertEqual(program.text_area().queryText().characterCount, whole)


class TypeAheadTest(ScreenReaderTest):
    LINE = b"mov ax,0FFh ; a line of a long file\r\n"
    LINES = 4000000  # about 144 MB: its Open shows its progress
    TYPED = "abcdefgh"

    def test_keys_typed_during_and_right_after_a_long_open_reach_the_text(self):
        path = self.write("long.asm", self.LINE * self.LINES)
        shown = "mov ax,$FFh ; a line of a long file\r\n"
        program = TProgram(self)
        area = program.text_area()
        program.open_file(path)
        # Typed at once, while the Open works and as it ends, as a user types ahead. Keys that
        # reached the window while its progress blocked it were dropped, and the last letters
        # went in at the start of the text, if at all.
        program.keys("ctrl+End")
        subprocess.run(["xdotool", "type", "--delay", "100", self.TYPED], env=DESKTOP.env,
                       check=True)
        whole = len(shown) * self.LINES + len(self.TYPED)
        text = area.queryText()
        try:
            wait_for("every key in the text", lambda: text.characterCount == whole, 120)
        except AssertionError:
            count = text.characterCount
            raise AssertionError(f"{count - len(shown) * self.LINES} of {len(self.TYPED)} letters "
                                 f"arrived; the text begins {text.getText(0, 10)!r}")
        self.assertEqual(text.getText(whole - len(self.TYPED) - len(shown), whole),
                         shown + self.TYPED)


class ContextMenuTest(ScreenReaderTest):
    def test_shift_f10_opens_the_context_menu_and_a_reader_finds_it(self):
        program = TProgram(self, self.write("menu.asm", b"mov ax,0FFh\r\n"))
        area = program.text_area()
        wait_for("the converted text", lambda: whole_text(area) == "mov ax,$FFh\r\n")
        program.keys("shift+F10")
        menu = wait_for("the context menu under the text area", lambda: next(
            (n for n in walk(area) if n.getRoleName() == "popup menu" and
             state_has(n, pyatspi.STATE_SHOWING)), None))
        names = [n.name for n in walk(menu) if n.getRoleName() == "menu item"]
        self.assertIn("Next changed byte", names)
        self.assertIn("Previous changed byte", names)
        self.assertFalse([n for n in names if "\t" in n], f"a key in an entry's name: {names}")
        program.keys("Escape")
        wait_for("the menu to close", lambda: not any(
            n.getRoleName() == "popup menu" for n in walk(program.text_area())))
        self.assertEqual(whole_text(area), "mov ax,$FFh\r\n", "the keys are no text")


def attribute_run(text, offset):
    """The attributes at offset as a dict, and the run they hold over."""
    run = text.getAttributeRun(offset, False)
    attributes, start, end = run[0], run[1], run[2]
    if isinstance(attributes, str):
        attributes = dict(pair.split(":", 1) for pair in attributes.split(";") if pair)
    elif isinstance(attributes, list):
        attributes = dict(pair.split(":", 1) for pair in attributes)
    return dict(attributes), start, end


class ConversionMarkTest(ScreenReaderTest):
    FILE = b"mov ax,0FFh\r\nnop\r\nand al,0A5h\r\n"
    SHOWN = "mov ax,$FFh\r\nnop\r\nand al,$A5h\r\n"
    CHANGED = (7, 25)  # the two dollar signs

    def test_a_reader_hears_each_changed_byte_as_a_text_attribute(self):
        program = TProgram(self, self.write("marks.asm", self.FILE))
        text = program.text_area().queryText()
        wait_for("the converted text", lambda: text.getText(0, -1) == self.SHOWN)
        marked = {"underline": "single", "invalid": "converted"}
        cases = (  # why, offset, the run, whether it is a changed byte
            ("the first changed byte", 7, (7, 8), True),
            ("the bytes before it", 3, (0, 7), False),
            ("the bytes between the two", 12, (8, 25), False),
            ("the second changed byte", 25, (25, 26), True),
        )
        for why, offset, run, changed in cases:
            with self.subTest(why, offset=offset):
                attributes, start, end = attribute_run(text, offset)
                self.assertEqual((start, end), run)
                for name, value in marked.items():
                    if changed:
                        self.assertEqual(attributes.get(name), value, attributes)
                    else:
                        self.assertNotEqual(attributes.get(name), value, attributes)

    def test_f8_and_shift_f8_move_the_caret_to_the_changed_bytes(self):
        carets = TEvents("object:text-caret-moved")
        self.addCleanup(carets.close)
        program = TProgram(self, self.write("steps.asm", self.FILE))
        area = program.text_area()
        text = area.queryText()
        wait_for("the converted text", lambda: text.getText(0, -1) == self.SHOWN)
        text.setCaretOffset(0)
        wait_for("the caret at the start", lambda: text.caretOffset == 0)
        # Where there is no changed byte further on, the caret stays; the next step checks that
        # it stayed where it was.
        steps = (("F8", 7), ("F8", 25), ("F8", 25), ("shift+F8", 7), ("shift+F8", 7), ("F8", 25))
        previous = 0
        for key, caret in steps:
            carets.events.clear()
            program.keys(key)
            if caret != previous:
                carets.wait(f"the reader told of the caret at {caret} after {key}",
                            lambda e: e.detail1 == caret)
            self.assertEqual(text.caretOffset, caret, f"the caret after {key} from {previous}")
            previous = caret
        self.assertEqual(text.getText(0, -1), self.SHOWN, "the keys are no text")


class MenuKeysTest(ScreenReaderTest):
    TRIES = 20

    def test_alt_f_opens_the_file_menu_every_time(self):
        # With a reader listening, the program holds each key back until the reader has answered.
        # Alt+F, then O for Open...: the dialog comes, and no key reaches the text.
        path = self.write("keys.asm", b"mov ax,0FFh\r\n")
        reader = TReader(self)
        program = TProgram(self, path)
        area = program.text_area()
        converted = "mov ax,$FFh\r\n"
        wait_for("the converted text", lambda: whole_text(area) == converted)
        menu = program.nodes("popup menu")[0]
        opened = 0
        for attempt in range(self.TRIES):
            reader.keys.clear()
            program.keys("alt+f")
            # Both keys let go of, as the reader heard them: every held key has been handed back
            # to the program by the time it answers the next question.
            wait_for("the reader to hear Alt+F", lambda: reader.releases() >= 2)
            if not state_has(menu, pyatspi.STATE_SHOWING):
                program.keys("Escape", "Escape")
                continue
            program.keys("o")
            outcome = wait_for("the Open dialog, or a key in the text", lambda: (
                "dialog" if program.dialog("Open") else
                "text" if whole_text(area) != converted else None))
            if outcome == "dialog":
                opened += 1
                program.keys("Escape")
                wait_for("the Open dialog to close", lambda: program.dialog("Open") is None)
            else:
                # Undone, so that the next try starts from the same text.
                program.keys("Escape", "Escape", "ctrl+z")
                wait_for("the text as it was", lambda: whole_text(area) == converted)
        self.assertEqual(opened, self.TRIES,
                         f"Alt+F, O opened the Open dialog {opened} of {self.TRIES} times")


if __name__ == "__main__":
    main()
