"""The engine's processes under Xvfb, counted in /proc: the helper starts no zygote for
unsandboxed utility processes, and a page that needs one of those (audio) still gets it."""

import time
import unittest

import proctree
import provider as idp
from signinfixture import SignInFixture, hello_raw, ok_raw, request

PROCESS_TIMEOUT = 20


class ZygoteTest(SignInFixture):
    def seen_command_lines(self, helper, until, timeout):
        """Every engine command line seen in the helper's tree until until(seen) holds."""
        seen = []
        deadline = time.monotonic() + timeout
        while not until(seen) and time.monotonic() < deadline:
            for pid in helper.tree():
                line = proctree.arguments(pid)
                if line not in seen:
                    seen.append(line)
            time.sleep(0.02)
        return seen

    def test_no_unsandboxed_zygote_and_audio_still_plays(self):
        helper = self.start_helper()
        helper.send(request(1, "hello"))
        self.assertEqual(helper.reply_raw(), hello_raw(1))
        zygotes = self.seen_command_lines(
            helper, lambda seen: any(b"--type=zygote" in line for line in seen), PROCESS_TIMEOUT)
        self.assertTrue(any(b"--type=zygote" in line for line in zygotes), zygotes)
        self.assertFalse([line for line in zygotes if b"--no-zygote-sandbox" in line],
                         "an unsandboxed zygote was started")

        # The audio service is an unsandboxed utility process: without the zygote it is started
        # from the engine's binary, and the page plays and signs in as before.
        back = self.provider.callback + "?code=played"
        url = self.provider.page(idp.CUSTOM, html_text="""<title>Audio</title><script>
            const audio = new AudioContext();
            const tone = audio.createOscillator();
            tone.connect(audio.destination);
            tone.start();
            setTimeout(() => { location.href = %r; }, 1500);
            </script>""" % back)
        self.navigate(helper, 2, url, "Audio")
        processes = self.seen_command_lines(
            helper, lambda seen: any(b"--utility-sub-type=audio.mojom.AudioService" in line
                                     for line in seen), PROCESS_TIMEOUT)
        self.assert_reply(helper, ok_raw(2, back))
        self.assertTrue([line for line in processes
                         if b"--utility-sub-type=audio.mojom.AudioService" in line],
                        "no audio service while the page played")
        self.assert_clean(helper)


if __name__ == "__main__":
    unittest.main()
