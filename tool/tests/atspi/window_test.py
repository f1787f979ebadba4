"""VimboTool in a real window against the virtual brick: what a user sees and does, read and
done through the accessibility tree, with real keys and mouse clicks where they matter."""

import os
import unittest

import harness

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "examples")


class WindowTest(harness.ToolTestCase):
    def test_start_up_opens_the_link_and_leaves_the_status_line_on_the_power_mode_result(self):
        tool = self.start()
        self.assertEqual(tool.status(), "KRNOK")
        self.assertFalse(tool.enabled(tool.button("Init Umbrel")))
        self.assertTrue(tool.enabled(tool.button("Close Umbrel")))


    def test_a_touch_held_while_the_trouble_notice_comes_up_is_still_released(self):
        tool = self.start()
        self.brick.say("off")
        touch = tool.button("Touch 1")
        tool.mouse_down(touch)
        # The press fails twice over (the event and its button report it): the notice comes
        # up while the mouse button is still down.
        box = tool.wait(lambda: tool.find_box("Trouble communicating"), what="the trouble notice")
        tool.mouse_up()
        tool.close_box(box, "OK")
        tool.wait(lambda: any(line.endswith(": 03 00 02 00 ->") for line in self.brick.heard()),
                  what="the release of Touch 1 (event 2) to reach the brick")
        events = [line.split(":")[1].split("->")[0].split() for line in self.brick.heard() if " event:" in line]
        self.assertEqual([e[2] for e in events], ["01", "02"])

    def test_disabled_monitoring_shows_no_reading_that_came_after_disable(self):
        # At the brick's real line speed a read takes long enough to be under way at Disable.
        tool = self.start(["--baud", "2400", "--light", "555"])
        tool.press(tool.button("Advanced..."))
        monitor = tool.wait_window("Advanced Monitoring")
        light = tool.find(tool.pyatspi.ROLE_PANEL, "Light", monitor)
        tool.press(tool.button("Enable monitoring", monitor))
        tool.wait(lambda: tool.label_inside(light, monitor) == "555", what="the light value")
        tool.press(tool.button("Disable monitoring", monitor))
        tool.wait(lambda: tool.find_button("Enable monitoring", monitor), what="monitoring to stop")
        for _ in range(15):
            self.assertEqual(tool.label_inside(light, monitor), "0")
            harness.time.sleep(0.1)
        tool.press(tool.button("OK", monitor))
        tool.wait_gone("Advanced Monitoring")

    def test_enter_presses_the_focused_button_and_quit_only_from_other_controls(self):
        tool = self.start()
        run = tool.button("Run")
        tool.activate()
        tool.grab_focus(run)
        tool.wait(lambda: tool.focused(run), what="the focus on Run")
        self.desktop.key("Return")
        tool.wait(lambda: any(line.endswith(": 71 00 -> 8e") for line in self.brick.heard()),
                  what="Run's StartTask to reach the brick")
        self.assertIsNone(tool.ended(0.5), "Enter on Run ended the tool")
        # In an editor Enter starts a new line.
        editor = tool.named("Main User Program")
        tool.grab_focus(editor)
        tool.wait(lambda: tool.focused(editor), what="the focus in the editor")
        self.desktop.type("a")
        self.desktop.key("Return")
        tool.wait(lambda: tool.text(editor) == "a\n", what="a line break in the editor")
        editor.queryEditableText().setTextContents("")
        # On a control that is not a push button Enter presses the default button, Quit.
        check = tool.button("Automatically Include VimboDef.h")
        tool.grab_focus(check)
        tool.wait(lambda: tool.focused(check), what="the focus on the check box")
        self.desktop.key("Return")
        self.assertEqual(tool.ended(), 0)

    def test_download_of_an_empty_editor_asks_before_it_wipes_the_brick(self):
        tool = self.start()
        before = len(self.brick.heard())
        tool.press(tool.button("Download"))
        self.assertEqual(tool.answer("The program is empty", "No"),
                         "The program is empty. Delete every task and subroutine on the Vimbo?")
        tool.wait(lambda: tool.status() == "Nothing downloaded", what="the status line")
        self.assertEqual(self.brick.heard()[before:], [])
        tool.press(tool.button("Download"))
        tool.answer("The program is empty", "Yes")
        tool.wait(lambda: any(line.endswith(": 70 -> 8f") for line in self.brick.heard()), what="the wipes")
        opcodes = [line.split(":")[1].split()[0] for line in self.brick.heard()[before:]]
        self.assertEqual(opcodes, ["63", "40", "70"])

    def test_typing_during_the_start_up_exchange_stays_where_the_user_put_it(self):
        # At a slow line speed the start-up exchange is still running while the user types.
        tool = self.start(["--baud", "600"], wait=False)
        editor = tool.wait(lambda: tool.named("Main User Program"), what="the editor")
        tool.click(editor)
        self.desktop.type("abc")
        self.assertNotEqual(tool.status(), "KRNOK", "the start-up exchange ended before the typing")
        tool.wait(lambda: tool.status() == "KRNOK", what="the start-up exchange")
        self.desktop.type("d")
        tool.wait(lambda: tool.text(editor) == "abcd", what="every key in the editor, not %r with the focus on %s"
                  % (tool.text(editor), tool.focus() and tool.focus().name))
        self.assertTrue(tool.focused(editor))

    def test_open_of_a_named_pipe_names_the_reason_and_the_window_goes_on(self):
        tool = self.start()
        before = len(self.brick.heard())
        fifo = os.path.join(self.desktop.dir, "pipe.asm")
        os.mkfifo(fifo)
        self.open_file(tool, fifo)
        self.assertEqual(tool.answer("Unable to read file", "OK"), "Unable to read file - pipe.asm\nNot a regular file")
        self.assertEqual(tool.label("Selected input file"), "No file loaded")
        tool.press(tool.button("Single Ping"))
        tool.wait(lambda: any(line.endswith(": 10 -> ef") for line in self.brick.heard()[before:]), what="a ping")

    def open_file(self, tool, path):
        tool.press(tool.button("Open"))
        tool.wait(lambda: tool.file_dialog(), what="the file dialog")
        self.desktop.type(path)
        self.desktop.key("Return")

    def test_a_file_that_is_not_text_is_opened_only_when_the_user_says_so(self):
        tool = self.start()
        binary = os.path.join(self.desktop.dir, "program.bin")
        with open(binary, "wb") as f:
            f.write(b"task 0\n" + bytes(range(256)) * 4)
        editor = tool.named("Main User Program")
        for answer, text, label in (("No", "", "No file loaded"), ("Yes", "task 0\n", "program.bin")):
            self.open_file(tool, binary)
            self.assertEqual(tool.answer("does not look like a program text", answer),
                             "program.bin does not look like a program text: it holds bytes that are not text. "
                             "Open it anyway?")
            tool.wait(lambda: tool.label("Selected input file") == label, what="the file name %r" % label)
            self.assertEqual(tool.text(editor), text)

    def test_examples_translate_from_the_build_tree_with_the_include_box_on(self):
        tool = self.start()
        editor = tool.named("Main User Program")
        result = tool.named("Last Translation Result")
        before = tool.text(result)
        for text in (open(os.path.join(EXAMPLES, "motor.asm")).read(),  # includes vimbodef.h itself
                     "task 0\n        out OUT_ON, OUT_A\nendt\n"):   # leaves it to the box
            editor.queryEditableText().setTextContents(text)
            tool.press(tool.button("Translate"))
            shown = tool.wait(lambda: tool.text(result) if tool.text(result) != before else None,
                              what="the translation result")
            self.assertTrue(shown.endswith(" Success"), shown)
            self.assertNotIn("redefined", shown)
            before = shown


    # Six tasks of a hundred statements: about seventy records, some seconds at the brick's speed.
    LONG_PROGRAM = "".join("task %d\n" % t + "        plays 1\n" * 100 + "endt\n" for t in range(6))

    def start_long_download(self, records=3):
        tool = self.start(["--baud", "2400"])
        tool.named("Main User Program").queryEditableText().setTextContents(self.LONG_PROGRAM)
        download = tool.button("Download")
        place = tool.extents(download)
        tool.press(download)
        # The Download button itself now reads "Stop" (beside the Stop button of the program).
        stop = tool.wait(lambda: [b for b in tool.find_all(tool.pyatspi.ROLE_PUSH_BUTTON, "Stop")
                                  if tool.extents(b) == place], what="Download to read Stop")[0]
        tool.wait(lambda: (tool.status() or "").startswith("Downloading... %d of" % records),
                  what="the download under way")
        return tool, stop

    def held_tasks(self, tool):
        status = tool.wait(lambda: (tool.status() or "") if "Download stopped" in (tool.status() or "") else None,
                           what="the download to stop")
        # Whole tasks only: each of them had its last chunk (chunk 0) accepted.
        finished = [line for line in self.brick.heard() if " 45 00 00 " in line.split(":")[1][:10]]
        return status, len(finished)

    def test_a_running_download_stops_at_the_next_record_from_its_button_or_escape(self):
        # After task 0 (a header and eleven chunks) with the button; within task 0 with Escape.
        for stop_it, records in (("button", 15), ("Escape", 3)):
            tool, stop = self.start_long_download(records)
            if stop_it == "button":
                tool.press(stop)
            else:
                tool.activate()
                self.desktop.key("Escape")
            status, finished = self.held_tasks(tool)
            held = ", ".join("task %d" % t for t in range(finished)) or "none of the program"
            self.assertEqual(status, "Download stopped; the Vimbo holds " + held)
            self.assertEqual(finished >= 1, records == 15)
            self.assertLess(finished, 6)
            tool.wait(lambda: tool.find_button("Download"), what="the Download button back")
            sent = len(self.brick.heard())
            harness.time.sleep(1)
            self.assertEqual(len(self.brick.heard()), sent, "records went on after the stop")
            self.tearDown()
            self.setUp()

    def test_quit_during_a_download_asks_stops_it_and_quits(self):
        tool, _ = self.start_long_download()
        tool.press(tool.button("Quit"))
        tool.answer("A download is running. Stop it and quit?", "No")
        self.assertIsNone(tool.ended(0.5))
        tool.press(tool.button("Quit"))
        tool.answer("A download is running. Stop it and quit?", "Yes")
        tool.answer("Save changes to the program?", "No")
        self.assertEqual(tool.ended(5), 0)
        self.assertNotIn("Download complete", self.desktop.logs())


if __name__ == "__main__":
    unittest.main()
