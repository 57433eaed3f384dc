#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Reads a layer list the way a screen reader does: on a private session bus
# (started here) with the AT-SPI bus launcher and an X server of its own, it
# starts the list program with Qt's accessibility bridge on, then walks the
# program's tree over AT-SPI (pyatspi): the table, its rows and their texts,
# the selected row, a cell's text, and presses a row's button. Prints what it
# read, one fact a line; exits 0 only when every check held.
#
# Usage: atspi_list_check.py PROGRAM
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def start_private_session(folder, helpers):
    # Each helper leads a process group of its own, so that what it starts
    # (the accessibility bus, the registry) goes with it.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    helpers.append(bus)
    address = bus.stdout.readline().strip()
    if not address:
        sys.exit("no session bus")
    read_fd, write_fd = os.pipe()
    # A display number well away from the ones desktops and other tests take;
    # Xvfb writes it to the pipe once it accepts clients.
    number = next(n for n in range(60 + (os.getpid() * 7 + int(time.monotonic() * 1000)) % 400, 1000)
                  if not os.path.exists("/tmp/.X%d-lock" % n))
    xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen",
                             "0", "800x600x24"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL,
                            start_new_session=True)
    helpers.append(xvfb)
    os.close(write_fd)
    display = os.read(read_fd, 32).decode().strip()
    os.close(read_fd)
    if not display:
        sys.exit("no X server")
    # Answering a client is the sign it is ready (on a loaded machine that comes later).
    wait_for("the X server", lambda: subprocess.run(["xdpyinfo", "-display", ":" + display],
                                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                    env=dict(os.environ, HOME=folder)).returncode == 0, 8)
    os.environ.update({
        "DBUS_SESSION_BUS_ADDRESS": address,
        "DISPLAY": ":" + display,
        "XDG_RUNTIME_DIR": folder,
        "HOME": folder,
        "NO_AT_BRIDGE": "0",
    })
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    return [launcher, xvfb, bus]


def stop(helpers):
    for helper in helpers:
        try:
            os.killpg(helper.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        helper.wait()


def wait_for(what, answer, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = answer()
        if found:
            return found
        time.sleep(0.1)
    sys.exit("timed out waiting for " + what)


def main():
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="nb-atspi-")
    os.chmod(folder, 0o700)
    # An X server or bus that fails to come up on a busy machine is started again.
    for attempt in range(6):
        helpers = []
        try:
            helpers = start_private_session(folder, helpers)
        except SystemExit:
            stop(helpers)
            continue
        app_env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_SCALE_FACTOR="1", QT_FONT_DPI="96")
        app = subprocess.Popen([program], env=app_env, stdout=subprocess.PIPE, text=True, start_new_session=True)
        if app.stdout.readline().strip() == "ready":
            break
        stop([app] + helpers)
        time.sleep(0.5)
    else:
        sys.exit("the list program did not start")
    try:
        # Imported only now: it connects to the accessibility bus of this session.
        import pyatspi

        desktop = wait_for("the registry", lambda: (lambda d: d if d is not None and d.childCount >= 0 else None)(
            pyatspi.Registry.getDesktop(0)))

        def application():
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is not None and child.name == "nb-accessible-list":
                    return child
            return None

        target = wait_for("the program on the accessibility bus", application)
        print("application", target.name)
        table = wait_for("the table", lambda: pyatspi.findDescendant(
            target, lambda a: a is not None and a.getRole() == pyatspi.ROLE_TABLE))
        print("table", table.name)
        rows = [table.getChildAtIndex(i) for i in range(table.childCount)]
        rows = [r for r in rows if r is not None and r.getRole() == pyatspi.ROLE_TABLE_ROW]
        for row in rows:
            print("row", row.name)
        selected = [r.name for r in rows if r.getState().contains(pyatspi.STATE_SELECTED)]
        print("selected", ",".join(selected))
        third = rows[2]
        cells = [third.getChildAtIndex(i) for i in range(third.childCount)]
        for cell in cells:
            print("cell", cell.getRoleName(), cell.name)
        text_cell = next(c for c in cells if c.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC))
        cell_text = text_cell.name
        print("cell text", cell_text)
        button = next(c for c in cells if c.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        print("button", button.name, "actions", ",".join(names))
        action.doAction(names.index("Press"))
        pressed = app.stdout.readline().strip()
        print("program said", pressed)
        renamed = wait_for("the new row text", lambda: table.getChildAtIndex(2).name.endswith("marked")
                           and table.getChildAtIndex(2).name)
        print("row after press", renamed)
        progress = next(c for c in cells if c.getRole() == pyatspi.ROLE_PROGRESS_BAR)
        # The press filled the row's bar: the value read now is the new one.
        value = progress.queryValue().currentValue
        print("progress", value)
        ok = (len(rows) == 4 and selected == ["rec.arts.books"] and cell_text == "rec.arts.books"
              and pressed == "pressed rec.arts.books marked" and abs(value - 100) < 0.01)
        return 0 if ok else 1
    finally:
        stop([app] + helpers)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
