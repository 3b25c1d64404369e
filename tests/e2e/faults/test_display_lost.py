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
            for phase in ("idle", "during a sign-in"):
                with self.subTest(phase=phase), xvfb.XServer() as display:
                    env = testenv.base_env(display=display.display)
                    env.pop("QT_LOGGING_RULES")
                    with helperproc.Helper(env=env) as helper:
                        self.lose_display(server, display, helper, phase)

    def lose_display(self, server, display, helper, phase):
        helper.send({"jsonrpc": "2.0", "id": 1, "method": "hello"})
        helper.reply(REPLY_TIMEOUT)
        if phase != "idle":
            url = server.url("/")
            helper.send({"jsonrpc": "2.0", "id": 2, "method": "navigate",
                         "params": {"title": "Sign in", "url": url,
                                    "redirect_uri": "http://127.0.0.1:9/never",
                                    "timeout_ms": 120000}})
            self.assertTrue(helper.wait_stdout(
                lambda lines: "[tavisk] loaded " + url in lines, REPLY_TIMEOUT),
                helper.stdout_lines)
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
