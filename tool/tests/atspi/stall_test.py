"""The window keeps answering while the brick does not: with the brick switched off, every
button of the main window, of Advanced Monitoring and of the About box is pressed in turn,
each box that comes up is answered, and the window thread never keeps an accessibility query
waiting longer than 100 ms."""

import time
import unittest

import harness

LONGEST_STALL = 0.100

# What the boxes say that a brick switched off brings up, and the button that closes each.
BOXES = [
    ("Trouble communicating", "OK"),
    ("Unable to initialize", "OK"),
    ("Umbrel is not initialized", "OK"),
    ("VimboTool.PDF", "OK"),  # Help: no PDF viewer here
    ("Are you sure you want to clear", "No"),
    ("Save changes", "No"),
]
# The tool's own windows; the main window's title names the program's file and marks changes.
OWN_WINDOWS = ("Advanced Monitoring",)

MAIN_BUTTONS = ["Short", "Long", "Power", "Stand Alone", "Single Ping", "Start Beacon", "Stop Beacon",
                "See Light", "See Dark", "1 Blink", "2 Blinks", "Translate", "Download", "Run", "Stop",
                "Direct 1", "Direct 2", "Direct 3", "Help", "Clear", "Open", "Save"]
MONITOR_BUTTONS = ["Enable monitoring", "Disable monitoring", "Run", "Stop", "Enable monitoring"]


class StallTest(unittest.TestCase):
    def test_window_thread_never_stalls_with_the_brick_off(self):
        with harness.Desktop() as desktop:
            brick = desktop.start_brick()
            # Short margins keep the run short; every exchange still outlasts the limit many times.
            self.tool = tool = desktop.start_tool(brick, env={"VIMBO_TIMEOUT_MS": "300", "VIMBO_RETRIES": "2"})
            tool.wait(lambda: tool.status() == "KRNOK", what="the start-up to finish")
            for box in ("Direct command 1", "Direct command 2", "Direct command 3"):
                tool.named(box).queryEditableText().setTextContents("plays 1")
            tool.named("Main User Program").queryEditableText().setTextContents("task 0\n        plays 1\nendt\n")
            brick.say("off")

            self.probe = harness.StallProbe(tool)
            self.stalls = []
            try:
                self.press_everything(desktop)
            finally:
                longest, count = self.probe.stop()
            print("longest stall %.1f ms over %d queries" % (longest * 1000, count))
            self.assertGreater(count, 100)
            self.assertEqual([], ["%s: %.0f ms" % (step, s * 1000) for step, s in self.stalls if s > LONGEST_STALL])

            self.press("Quit")
            tool.answer("Save changes", "No")
            self.assertEqual(tool.ended(), 0)

    def step(self, name, do, ready=None):
        """Does one step, answers the boxes it brings up, waits until ready() and notes the
        longest stall meanwhile."""
        self.probe.lap()
        do()
        time.sleep(0.2)  # a press lands a moment later, as a click does
        self.settle(ready)
        self.stalls.append((name, self.probe.lap()))

    def settle(self, ready=None):
        tool = self.tool

        def main_ready():
            ping = tool.find_button("Single Ping")
            return ping is not None and tool.enabled(ping)

        calm = []

        def settled():
            # A box the last exchange posts comes up a moment after the controls are back:
            # settled only when nothing is left to answer three polls running.
            if not calm_once():
                calm.clear()
                return False
            calm.append(True)
            return len(calm) >= 3

        def calm_once():
            box = tool.find_box()
            if box is None:
                # A file dialog is cancelled.
                for window in tool.windows():
                    if window is not None and window.getRole() == tool.pyatspi.ROLE_DIALOG and \
                            window.name not in OWN_WINDOWS and not window.name.endswith("Vimbo Tool"):
                        # A window on its way out may have no name and no buttons left.
                        if tool.find_button("Cancel", window) is not None:
                            tool.close_box(window, "Cancel")
                        return False
                return (ready or main_ready)()
            text = tool.box_text(box)
            for part, button in BOXES:
                if part in text:
                    tool.close_box(box, button)
                    return False
            self.fail("an unexpected box: %r" % text)

        tool.wait(settled, what="the window to settle", interval=0.05)

    def press(self, name, within=None):
        button = self.tool.button(name, within)
        self.tool.wait(lambda: self.tool.enabled(button), what="%r to be enabled" % name)
        self.tool.press(button)

    def press_everything(self, desktop):
        tool = self.tool
        for name in MAIN_BUTTONS:
            self.step(name, lambda: self.press(name))
        for name in ("Touch 1", "Touch 2"):
            def touch():
                tool.mouse_down(tool.button(name))
                time.sleep(0.1)
                tool.mouse_up()
            self.step(name, touch)

        self.step("Advanced...", lambda: self.press("Advanced..."), lambda: tool.find_window("Advanced Monitoring"))
        monitor = tool.find_window("Advanced Monitoring")
        for name in MONITOR_BUTTONS:
            self.step("Advanced Monitoring: " + name, lambda: self.press(name, monitor), lambda: True)
        self.step("Advanced Monitoring: OK", lambda: self.press("OK", monitor),
                  lambda: tool.find_window("Advanced Monitoring") is None)

        def about():
            tool.activate()
            desktop.key("ctrl+F1")
        self.step("About", about, lambda: tool.find_window("About Vimbo Tool"))
        box = tool.find_window("About Vimbo Tool")
        self.step("About: Get Version", lambda: self.press("Get Version", box), lambda: True)
        self.step("About: OK", lambda: self.press("OK", box), lambda: tool.find_window("About Vimbo Tool") is None)

        self.step("Close Umbrel", lambda: self.press("Close Umbrel"))
        self.step("Init Umbrel", lambda: self.press("Init Umbrel"))


if __name__ == "__main__":
    unittest.main()
