"""VimboTool in a real window against the virtual brick: what a user sees and does, read and
done through the accessibility tree, with real keys and mouse clicks where they matter."""

import unittest

import harness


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


if __name__ == "__main__":
    unittest.main()
