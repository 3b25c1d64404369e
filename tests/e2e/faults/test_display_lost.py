"""The helper's display going away under it (the X server dies), idle and in the middle of a
sign-in, with standard error quiet as a person runs it: the helper ends at once, says why in
one line, and nothing of its process tree outlives it."""

import re
import unittest

import helperproc
import pageserver
import proctree
import testenv
import xvfb
from helperphases import PHASES, bring_to_phase

REPLY_TIMEOUT = 30
EXIT_TIMEOUT = 15
TREE_GONE_BOUND = 10
PAGE = (b"<html><head><title>Sign in</title><link rel=\"icon\" href=\"data:,\"></head>"
        b"<body><form><input name=user></form></body></html>")
# Qt's own words after the prefix (Qt 6.4: "... broke (error 1). Did the X11 server die?").
LOST_LINE = re.compile(r"\Acorvane-tavisk: lost the display: The X11 connection broke[^\n]*\n\Z")


class DisplayLostTest(unittest.TestCase):
    def test_x_server_dies(self):
        with pageserver.PageServer({"/": PAGE}) as server:
            for phase in PHASES:
                with self.subTest(phase=phase), xvfb.XServer() as display:
                    env = testenv.base_env(display=display.display)
                    env.pop("QT_LOGGING_RULES")
                    with helperproc.Helper(env=env) as helper:
                        self.lose_display(server, display, helper, phase)

    def lose_display(self, server, display, helper, phase):
        bring_to_phase(self, helper, server, phase, REPLY_TIMEOUT)
        tree = helper.tree()
        display.process.kill()
        display.process.wait()
        # Qt ends the process itself, with status 1, as soon as it sees the connection gone.
        self.assertEqual(helper.wait(EXIT_TIMEOUT), 1)
        self.assertTrue(helper.wait_stderr_eof())
        # Without the line the client would have an exit status 1 and nothing to say why.
        self.assertRegex(helper.stderr_text(), LOST_LINE)
        self.assertTrue(helper.out_at_eof(2))
        gone = testenv.wait_until(
            lambda: not ({p for p in tree if proctree.is_running(p)}
                         | proctree.group_members(helper.pid)), TREE_GONE_BOUND)
        self.assertTrue(gone, "engine processes outlived the helper")


if __name__ == "__main__":
    unittest.main()
