#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Reads the program's real main window the way a screen reader does: on a
# private session bus with the AT-SPI bus launcher and an X server of its
# own (started as the list check does), it runs the main-window program with
# Qt's accessibility bridge on, then over AT-SPI (pyatspi) finds the sidebar
# and item list tables, their rows' texts and selected rows, and the
# download button in the selected file row, and presses it: the file must
# reach the program's download folder. Prints
# what it read, one fact a line; exits 0 only when every check held.
#
# Usage: atspi_main_window_check.py PROGRAM PORT FOLDER
import os
import select
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "listview"))
from atspi_list_check import start_private_session, stop, wait_for  # noqa: E402


def read_line(process, seconds):
    ready, _, _ = select.select([process.stdout], [], [], seconds)
    return process.stdout.readline().strip() if ready else ""


def main():
    program, port, data = sys.argv[1], sys.argv[2], sys.argv[3]
    import subprocess
    folder = tempfile.mkdtemp(prefix="nb-atspi-window-")
    os.chmod(folder, 0o700)
    said = ""
    for attempt in range(3):
        helpers = []
        try:
            helpers = start_private_session(folder, helpers)
        except SystemExit:
            stop(helpers)
            continue
        app_env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_SCALE_FACTOR="1", QT_FONT_DPI="96")
        app = subprocess.Popen([program, port, data], env=app_env, stdout=subprocess.PIPE, text=True,
                               start_new_session=True)
        said = read_line(app, 240)
        if said.startswith("ready "):
            break
        stop([app] + helpers)
        time.sleep(0.5)
    else:
        sys.exit("the program did not start" + (" (it said: %s)" % said if said else ""))
    selected_file = said[len("ready "):]
    print("program selected", selected_file)
    try:
        import pyatspi

        desktop = wait_for("the registry", lambda: (lambda d: d if d is not None and d.childCount >= 0 else None)(
            pyatspi.Registry.getDesktop(0)))

        def application():
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is not None and child.get_process_id() == app.pid:
                    return child
            return None

        target = wait_for("the program on the accessibility bus", application)

        def rows_of(table):
            rows = [table.getChildAtIndex(i) for i in range(table.childCount)]
            return [r for r in rows if r is not None and r.getRole() == pyatspi.ROLE_TABLE_ROW]

        def first_text(row):
            for i in range(row.childCount):
                cell = row.getChildAtIndex(i)
                if cell is not None and cell.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC) and cell.name:
                    return cell.name
            return ""

        def table_with(text):
            def found():
                tables = pyatspi.findAllDescendants(target, lambda a: a is not None
                                                    and a.getRole() == pyatspi.ROLE_TABLE)
                for table in tables:
                    if any(first_text(r) == text for r in rows_of(table)):
                        return table
                return None
            return wait_for("the table showing " + text, found, 30)

        ok = True
        for label, text in (("sidebar", "nimbrel.test"), ("item list", selected_file)):
            table = table_with(text)
            print(label, "table")
            rows = rows_of(table)
            for row in rows:
                print(label, "row", first_text(row))
            selected = [r for r in rows if r.getState().contains(pyatspi.STATE_SELECTED)]
            for row in selected:
                print(label, "selected", first_text(row))
            ok = ok and [first_text(r) for r in selected] == [text]
        file_row = selected[0]
        cells = [file_row.getChildAtIndex(i) for i in range(file_row.childCount)]
        button = next(c for c in cells if c.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        before = button.name
        print("button", before, "actions", ",".join(names))
        ok = ok and before == "Download" and "Press" in names
        if "Press" in names:
            action.doAction(names.index("Press"))
            # The program says so once the file is in its download folder.
            # The program names the file once it is in its download folder;
            # the row's subject holds that name.
            landed = None
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and landed is None:
                line = read_line(app, max(0.1, deadline - time.monotonic()))
                if line.startswith("downloaded ") and line[len("downloaded "):] in selected_file:
                    landed = line
            print("pressed", landed if landed else "nothing downloaded")
            ok = ok and landed is not None
        return 0 if ok else 1
    finally:
        stop([app] + helpers)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
