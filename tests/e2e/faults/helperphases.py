"""The two moments at which the fault tests end a helper from outside: idle after its hello,
and during a sign-in whose page is up."""

PHASES = ("idle", "during a sign-in")


def bring_to_phase(testcase, helper, server, phase, timeout):
    """Says hello; for "during a sign-in" also starts a sign-in at the server's page that no
    redirect ends and waits until the page has loaded."""
    helper.send({"jsonrpc": "2.0", "id": 1, "method": "hello"})
    helper.reply(timeout)
    if phase == "idle":
        return
    url = server.url("/")
    helper.send({"jsonrpc": "2.0", "id": 2, "method": "navigate",
                 "params": {"title": "Sign in", "url": url,
                            "redirect_uri": "http://127.0.0.1:9/never",
                            "timeout_ms": 120000}})
    testcase.assertTrue(helper.wait_stdout(
        lambda lines: "[tavisk] loaded " + url in lines, timeout), helper.stdout_lines)
