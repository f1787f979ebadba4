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


if __name__ == "__main__":
    unittest.main()
