"""Kerberos single sign-on (SPNEGO): a private MIT realm (kerberos.Realm), a person with a
ticket, and a loopback server that accepts only Negotiate and puts the principal it
authenticated into its redirect. The administrator allows the server in either spelling of the
engine's allow-list switch, on the command line or in QTWEBENGINE_CHROMIUM_FLAGS; the sign-in
then goes through with no prompt and two requests: the challenge and the ticket."""

import tempfile
import unittest

import desktop
import helperproc
import testenv
import kerberos
from signinfixture import REPLY_TIMEOUT, error_raw, ok_raw

TITLE = "Company sign-in"
PROMPT = "Authentication required"
REDIRECT = "ms-appx-web://tavisk.example/cb"
PRINCIPAL = "%s@%s" % (kerberos.PERSON, kerberos.REALM)


class KerberosSignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = cls.enterClassContext(tempfile.TemporaryDirectory(prefix="tavisk-krb5-"))
        cls.realm = cls.enterClassContext(kerberos.Realm(folder))
        cls.desk = cls.enterClassContext(desktop.Openbox())

    def setUp(self):
        self.realm.kinit()
        self.server = self.enterContext(kerberos.SpnegoServer(self.realm, REDIRECT))

    def start_helper(self, engine_args=(), **env):
        helper_env = self.desk.helper_env()
        helper_env.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)
        for name in ("KRB5_CONFIG", "KRB5CCNAME"):
            helper_env[name] = self.realm.env[name]
        helper_env.pop("KRB5_KTNAME", None)
        helper_env.update(env)
        args = ["--cmdInFd={in}", "--cmdOutFd={out}"]
        if engine_args:
            args += ["--webEngineArgs"] + list(engine_args)
        return self.enterContext(helperproc.Helper(env=helper_env, args=args))

    def navigate(self, helper, request_id):
        helper.send({"jsonrpc": "2.0", "id": request_id, "method": "navigate",
                     "params": dict(url=self.server.url(), title=TITLE, redirect_uri=REDIRECT)})

    def finish(self, helper):
        helper.send({"jsonrpc": "2.0", "id": 99, "method": "exit"})
        self.assertEqual(helper.wait(), 0)

    def test_allowed_server_signs_in_with_the_ticket_and_no_prompt(self):
        cases = [
            # name, engine arguments, environment
            ("newer name in the variable", (),
             {"QTWEBENGINE_CHROMIUM_FLAGS": "--auth-server-allowlist=localhost"}),
            ("older name in the variable", (),
             {"QTWEBENGINE_CHROMIUM_FLAGS": "--auth-server-whitelist=localhost"}),
            ("newer name on the command line", ("--auth-server-allowlist=localhost",), {}),
            ("older name on the command line", ("--auth-server-whitelist=localhost",), {}),
            # The engine takes a switch with one dash as with two.
            ("newer name with one dash", ("-auth-server-allowlist=localhost",), {}),
            ("older name with one dash in the variable", (),
             {"QTWEBENGINE_CHROMIUM_FLAGS": "-auth-server-whitelist=localhost"}),
        ]
        for request_id, (name, engine_args, env) in enumerate(cases, 1):
            with self.subTest(name):
                server = self.enterContext(kerberos.SpnegoServer(self.realm, REDIRECT))
                self.server = server
                helper = self.start_helper(engine_args, **env)
                self.navigate(helper, request_id)
                self.assertEqual(helper.reply_raw(REPLY_TIMEOUT),
                                 ok_raw(request_id, server.redirect_for(PRINCIPAL)))
                self.assertEqual(server.seen(), [None, "Negotiate"])
                self.assertEqual(self.desk.find(PROMPT), [])
                self.finish(helper)

    def test_without_a_ticket_the_prompt_answers_the_servers_other_scheme(self):
        # The engine cannot ask a person for a Kerberos password: with no ticket it passes
        # Negotiate by and asks for the scheme the server offers besides, once.
        self.realm.kdestroy()
        server = self.enterContext(kerberos.SpnegoServer(self.realm, REDIRECT,
                                                         basic_password="pw 2"))
        self.server = server
        helper = self.start_helper(("--auth-server-allowlist=localhost",))
        self.navigate(helper, 1)
        prompt = testenv.wait_until(lambda: (self.desk.find(PROMPT) or [None])[0],
                                       REPLY_TIMEOUT)
        self.assertIsNotNone(prompt, "no prompt")
        self.assertTrue(testenv.wait_until(lambda: self.desk.focused_window() == prompt, 10))
        # Nothing with credentials before the answer (Qt 6.4's engine asks twice without,
        # dropping Negotiate between the two).
        before = server.seen()
        self.assertEqual(set(before), {None})
        self.desk.xdotool("type", "--delay", "20", kerberos.PERSON)
        self.desk.xdotool("key", "Tab")
        self.desk.xdotool("type", "--delay", "20", "pw 2")
        self.desk.xdotool("key", "Return")
        self.assertEqual(helper.reply_raw(REPLY_TIMEOUT),
                         ok_raw(1, server.redirect_for(kerberos.PERSON)))
        self.assertEqual(server.seen(), before + ["Basic"])
        self.finish(helper)

    def test_no_ticket_sent_and_no_prompt_for_negotiate_alone(self):
        # A server the administrator did not allow never gets a ticket; one that is allowed
        # gets none when the person has none. Either way, with Negotiate alone there is nothing
        # to ask the person: the server's own page shows, and the person may close the window.
        cases = [
            ("server not allowed", (), False),
            ("no ticket", ("--auth-server-allowlist=localhost",), True),
        ]
        for request_id, (name, engine_args, without_ticket) in enumerate(cases, 1):
            with self.subTest(name):
                if without_ticket:
                    self.realm.kdestroy()
                server = self.enterContext(kerberos.SpnegoServer(self.realm, REDIRECT))
                self.server = server
                helper = self.start_helper(engine_args)
                self.navigate(helper, request_id)
                self.assertTrue(helper.wait_stdout(
                    lambda lines: "[tavisk] loaded %s (failed)" % server.url() in lines,
                    REPLY_TIMEOUT), helper.stdout_lines)
                self.assertEqual(self.desk.find(PROMPT), [])
                window = testenv.wait_until(lambda: (self.desk.find(TITLE) or [None])[0], 10)
                self.desk.xdotool("windowactivate", "--sync", str(window))
                self.desk.xdotool("key", "alt+F4")
                self.assertEqual(helper.reply_raw(REPLY_TIMEOUT),
                                 error_raw(request_id, "user_cancelled"))
                self.assertEqual(set(server.seen()), {None})
                self.finish(helper)


if __name__ == "__main__":
    unittest.main()
