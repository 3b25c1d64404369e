"""The system's trust module loads on a thread of its own while the engine creates its context
and starts its processes, and NSS and p11-kit read the environment as it loads: nothing may add
a variable to the environment meanwhile, or a read can land in freed memory (the helper died of
it at start-up, rarely, under load). A preloaded watch (environmentwatch.c) holds the load open
across the whole start-up and reports every variable added while it lasts, so that what was
rare becomes certain to be seen."""

import os
import unittest

import provider as idp
from signinfixture import APP_REDIRECT, SignInFixture, hello_raw, ok_raw, request

# Longer than the engine's start-up and its warm render process take on a loaded machine.
HOLD_MS = 4000
REPLY_TIMEOUT = 30 + HOLD_MS // 1000


class EnvironmentWhileTrustLoadsTest(SignInFixture):
    def test_nothing_adds_to_the_environment_while_the_trust_module_loads(self):
        helper = self.start_helper(extra_env={
            "LD_PRELOAD": os.environ["TAVISK_ENVIRONMENT_WATCH"],
            "TAVISK_WATCH_HOLD_MS": str(HOLD_MS)})
        # hello and navigate at once, as a client sends them: the sign-in waits for the load.
        target = APP_REDIRECT + "?code=held"
        helper.send(request(1, "hello"))
        self.navigate(helper, 2, self.provider.page(idp.SCRIPT, target), "Trust",
                      redirect_uri=APP_REDIRECT)
        self.assertEqual(helper.reply_raw(), hello_raw(1))
        self.assert_reply(helper, ok_raw(2, target), REPLY_TIMEOUT)
        self.assert_clean(helper)
        report = helper.stderr_text()
        self.assertIn("[environment-watch] trust module load ends", report,
                      "the watch saw no load of the trust module")
        self.assertNotIn("added while the trust module loaded", report)


if __name__ == "__main__":
    unittest.main()
