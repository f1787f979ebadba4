"""VimboTool for a screen reader and the keyboard alone, in a real window: every editor, box
and indicator is named in the accessibility tree, Tab reaches every control, the keys of the
window do their work, and the window manager's maximise grows the program editor."""

import os
import subprocess
import unittest

import harness


class AccessTest(harness.ToolTestCase):
    def test_every_editor_box_and_indicator_has_a_name(self):
        tool = self.start()
        p = tool.pyatspi
        texts = {a.name for a in tool.find_all(p.ROLE_TEXT)}
        for name in ("Main User Program", "Direct command 1", "Direct command 2", "Direct command 3",
                     "Last Translation Result"):
            self.assertIn(name, texts)
        self.assertEqual(tool.status(), "KRNOK")
        self.assertEqual(tool.label("Line"), "1")
        self.assertEqual(tool.label("Selected input file"), "No file loaded")
        unnamed = [a.getRoleName() for a in tool.descendants(
            lambda a: a.getState().contains(p.STATE_FOCUSABLE) and a.getState().contains(p.STATE_SHOWING)
            and not a.name)]
        self.assertEqual(unnamed, [])

    def test_tab_alone_reaches_every_control(self):
        tool = self.start()
        p = tool.pyatspi
        tool.activate()
        # Tab enters a group of radio buttons at one of them; the arrow keys move within it.
        roles = (p.ROLE_PUSH_BUTTON, p.ROLE_CHECK_BOX, p.ROLE_TEXT)
        wanted = {a.name for a in tool.descendants(
            lambda a: a.getRole() in roles and a.getState().contains(p.STATE_SHOWING)
            and a.getState().contains(p.STATE_ENABLED))}
        self.assertGreater(len(wanted), 20)
        reached = set()
        for _ in range(2 * len(wanted) + 5):
            self.desktop.key("Tab")
            focus = tool.wait(tool.focus, what="a control with the focus")
            reached.add(focus.name)
        self.assertEqual(wanted - reached, set())
        self.assertTrue({"Short", "Long"} & reached)

    def test_keys_open_translate_and_quit_and_the_title_names_the_file(self):
        program = os.path.join(self.desktop.dir, "motor.asm")
        with open(program, "w") as f:
            f.write("task 0\n  plays 1\n  frob 2\nendt\n")
        tool = self.start()
        tool.activate()
        tool.press(tool.button("Automatically Include VimboDef.h"))
        self.desktop.key("ctrl+o")
        dialog = tool.wait(tool.file_dialog, what="the open dialog")
        tool.wait(lambda: tool.focus() is not None and tool.focus().getRole() == tool.pyatspi.ROLE_TEXT,
                  what="the file name field")
        self.desktop.type(program)
        self.desktop.key("Return")
        tool.wait_window("motor.asm - Vimbo Tool")
        self.desktop.key("ctrl+t")
        result = tool.named("Last Translation Result")
        tool.wait(lambda: tool.text(result).endswith(" Translate failed"), what="the translation")
        # Enter on the error in the result box leads to its line.
        tool.click(result)
        tool.wait(lambda: tool.focused(result), what="the result box to take the focus")
        self.desktop.key("ctrl+End", "Up", "Return")
        tool.wait(lambda: tool.label("Line") == "3", what="the error's line")
        # A change marks the title; Ctrl+S saves it without a dialog and the mark goes.
        self.desktop.key("ctrl+End")
        self.desktop.type("; saved")
        tool.wait_window("*motor.asm - Vimbo Tool")
        self.desktop.key("ctrl+s")
        tool.wait_window("motor.asm - Vimbo Tool")
        with open(program) as f:
            self.assertTrue(f.read().endswith("; saved"))
        self.desktop.key("ctrl+q")
        self.assertEqual(tool.ended(), 0)

    def test_a_later_start_hands_its_file_over_after_the_save_question(self):
        program = os.path.join(self.desktop.dir, "handed.asm")
        with open(program, "w") as f:
            f.write("task 0\n  plays 2\nendt\n")
        tool = self.start()
        editor = tool.named("Main User Program")
        tool.click(editor)
        tool.wait(lambda: tool.focused(editor), what="the editor to take the focus")
        self.desktop.type("; not saved")
        tool.wait_window("*Vimbo Tool")
        second = subprocess.run([os.environ.get("VIMBO_TOOL", "VimboTool"), program], timeout=30,
                                env=dict(self.desktop.env, VIMBO_PORT="sim"), capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        tool.answer("Save changes to the program?", "No")
        tool.wait_window("handed.asm - Vimbo Tool")
        self.assertEqual(tool.text(editor), "task 0\n  plays 2\nendt\n")

    def test_maximise_gives_the_program_editor_the_room(self):
        tool = self.start()
        editor = tool.named("Main User Program")
        quit_button = tool.button("Quit")
        x, y, w, h = tool.extents(editor)

        def from_right(control):  # a control's distance to the window's right edge
            wx, _, ww, _ = tool.extents(tool.window)
            return wx + ww - tool.extents(control)[0]

        quit_from_right = from_right(quit_button)
        # The window manager maximises on a double-click of the title bar, above the window.
        self.desktop.mouse("mousemove", "--sync", str(x + w // 2), str(max(1, tool.extents(tool.window)[1] - 8)),
                           "click", "--repeat", "2", "--delay", "80", "1")
        tool.wait(lambda: tool.extents(editor)[2] > w + 200, what="the editor to grow")
        self.assertGreater(tool.extents(editor)[3], h + 100)
        self.assertEqual(from_right(quit_button), quit_from_right)


if __name__ == "__main__":
    unittest.main()
