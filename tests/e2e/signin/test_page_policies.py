"""What a sign-in page may and may not do, in a real Qt WebEngine under Xvfb.

A page's JavaScript dialogs are answered by the person without stalling the helper, and go with
their sign-in; the page's console never reaches the helper's output; a dead render process ends
the sign-in at once; a page's Content-Security-Policy cannot hide the redirect; nothing of one
sign-in's page outlives it. Every test ends with the checks of SignInFixture.assert_clean: the
redirect URI never fetched, no code outside the replies, exit status 0."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import browser
import proctree
import testenv
import provider as idp
from signinfixture import (APP_REDIRECT, SignInFixture, error_raw, hello_raw,
                           loaded, ok_raw, request)
from Xlib import X

DIALOG_TITLE = "127.0.0.1 says"
MAX_OPEN_PAGE_WINDOWS = 4  # popups, and dialogs, that one sign-in shows at once


def script_page(script, head=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Policies</title>%s</head>"
            "<body><h1>Policies</h1><script>%s</script></body></html>" % (head, script))


def urllib_path(url):
    return "/" + url.split("/", 3)[3]


def _parent_and_args(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            parent = int(f.read().rsplit(")", 1)[1].split()[1])
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return parent, f.read().split(b"\0")
    except (OSError, ValueError, IndexError):
        return None, []


def zygotes_of(helper):
    """The engine's zygote processes: the helper's children started with --type=zygote."""
    found = []
    for pid in proctree.descendants(helper.pid):
        parent, args = _parent_and_args(pid)
        if parent == helper.pid and b"--type=zygote" in args:
            found.append(pid)
    return found


def renderers_of(helper):
    """The render processes: with the sandbox off they are forked from a zygote and keep its
    command line, so they are told apart by their parent."""
    zygotes = set(zygotes_of(helper))
    found = []
    for pid in proctree.descendants(helper.pid):
        parent, args = _parent_and_args(pid)
        if parent in zygotes or b"--type=renderer" in args:
            found.append(pid)
    return found


class PagePolicyTest(SignInFixture):
    def press(self, window_id, *keys):
        """Gives the window the keyboard and presses keys on it, as a person would."""
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window_id)],
                       env=dict(os.environ, DISPLAY=self.xserver.display), check=True,
                       timeout=10)
        subprocess.run(["xdotool", "key", "--delay", "50"] + list(keys),
                       env=dict(os.environ, DISPLAY=self.xserver.display), check=True,
                       timeout=10)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--delay", "50", text],
                       env=dict(os.environ, DISPLAY=self.xserver.display), check=True,
                       timeout=20)

    def test_javascript_dialogs(self):
        helper = self.start_helper()
        # The person reads and answers each dialog; the answers reach the page, which puts
        # them into its redirect.
        code = self.provider.new_code("dialogs")
        # The page's own policy forbids it every connection: its dialogs still work.
        asking = self.provider.page(idp.CUSTOM, headers=[("Content-Security-Policy",
                                                          "default-src 'unsafe-inline'")],
                                    html_text=script_page(
            "alert('Read this first');"
            "var sure = confirm('Continue to the app?');"
            "var name = prompt('Your name', 'nobody');"
            "location.href = '%s?code=%s&sure=' + sure + '&name=' + encodeURIComponent(name);"
            % (APP_REDIRECT, code)))
        self.navigate(helper, 1, asking, "Dialogs", redirect_uri=APP_REDIRECT)
        self.press(self.display.wait_for_window(DIALOG_TITLE), "Return")
        testenv.wait_until(lambda: not self.display.find(DIALOG_TITLE), 10)
        self.press(self.display.wait_for_window(DIALOG_TITLE), "Return")
        testenv.wait_until(lambda: not self.display.find(DIALOG_TITLE), 10)
        self.press(self.display.wait_for_window(DIALOG_TITLE), "ctrl+a")
        self.type_text("Ada L")
        self.press(self.display.find(DIALOG_TITLE)[0], "Return")
        self.assertEqual(helper.reply_raw(30), ok_raw(
            1, "%s?code=%s&sure=true&name=Ada L" % (APP_REDIRECT, code)))

        # Nobody answers: the sign-in still ends at its limit, and its dialog goes with it.
        nobody = self.provider.page(idp.CUSTOM, html_text=script_page(
            "fetch('{beacon}').then(function () { alert('Nobody reads this'); });"))
        self.navigate(helper, 2, nobody, "Unanswered", timeout_ms=2500)
        dialog = self.display.wait_for_window(DIALOG_TITLE)
        self.assert_reply(helper, error_raw(2, "timeout"))
        self.display.wait_map_state(dialog, (X.IsUnmapped, None))

        # A later sign-in works as if nothing had happened.
        quick = self.provider.new_code("after")
        page = self.provider.page(idp.REDIRECT_302, self.provider.callback + "?code=" + quick)
        self.navigate(helper, 3, page, "After")
        self.assert_reply(helper, ok_raw(3, self.provider.callback + "?code=" + quick))

        # The person closes the sign-in window while a confirm waits: the sign-in is cancelled
        # and its dialog goes too.
        closing = self.provider.page(idp.CUSTOM, html_text=script_page("confirm('Stay?');"))
        self.navigate(helper, 4, closing, "Closing")
        dialog = self.display.wait_for_window(DIALOG_TITLE)
        self.display.request_close(self.display.wait_for_window("Closing"))
        self.assert_reply(helper, error_raw(4, "user_cancelled"))
        self.display.wait_map_state(dialog, (X.IsUnmapped, None))

        self.assert_clean(helper)

    def test_a_dialogs_text_is_never_read_as_markup(self):
        # Read as markup, an image in the text is loaded from the named local file, read to
        # its end on the GUI thread: a pipe nobody writes to holds it for good, as /dev/zero
        # would fill memory. Read as text, the person sees the markup and nothing is opened.
        folder = self.enterContext(tempfile.TemporaryDirectory())
        pipe = os.path.join(folder, "pipe")
        os.mkfifo(pipe)
        code = self.provider.new_code("markup")
        helper = self.start_helper()
        for request_id, dialog in enumerate(["prompt", "confirm", "alert"], start=1):
            with self.subTest(dialog):
                page = self.provider.page(idp.CUSTOM, html_text=script_page(
                    "%s('<b>Name</b><img src=\"%s\">');"
                    "location.href = '%s?code=%s';" % (dialog, pipe, APP_REDIRECT, code)))
                self.navigate(helper, request_id, page, "Markup", redirect_uri=APP_REDIRECT)
                self.press(self.display.wait_for_window(DIALOG_TITLE), "Return")
                self.assert_reply(helper, ok_raw(request_id,
                                                 "%s?code=%s" % (APP_REDIRECT, code)))
        self.assert_clean(helper)

    def test_a_dead_render_process_ends_the_sign_in(self):
        helper = self.start_helper()
        never = self.provider.page(idp.NEVER)
        self.navigate(helper, 1, never, "Crashing", timeout_ms=60000)
        self.assertTrue(helper.wait_stdout(lambda ls: loaded(never) in ls, 20))
        window = self.display.wait_for_window("Crashing")
        renderers = renderers_of(helper)
        self.assertTrue(renderers, "no render process found")
        killed = time.monotonic()
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        self.assert_reply(helper, error_raw(1, "render_process_terminated"), timeout=10)
        # A real failure says so on standard error, in one line.
        said = re.compile(r"(?m)^corvane-tavisk: the page's render process was killed "
                          r"\(exit status \d+\)$")
        testenv.wait_until(lambda: said.search(helper.stderr_text()), 5)
        self.assertRegex(helper.stderr_text(), said)
        testenv.figure("render process death to reply: %.0f ms"
                          % ((time.monotonic() - killed) * 1000))
        self.display.wait_map_state(window, (X.IsUnmapped, None))

        # The next sign-in gets a render process of its own.
        code = self.provider.new_code("revived")
        page = self.provider.page(idp.REDIRECT_302, self.provider.callback + "?code=" + code)
        self.navigate(helper, 2, page, "Revived")
        self.assert_reply(helper, ok_raw(2, self.provider.callback + "?code=" + code))

        # With its zygotes gone the engine can render nothing any more: every sign-in ends
        # promptly with the same error instead of a blank window until its limit.
        for pid in zygotes_of(helper):
            os.kill(pid, signal.SIGKILL)
        for request_id in (3, 4):
            started = time.monotonic()
            self.navigate(helper, request_id, self.provider.page(idp.NEVER), "Broken",
                          timeout_ms=60000)
            self.assert_reply(helper, error_raw(request_id, "render_process_terminated"),
                              timeout=20)
            testenv.figure("sign-in with no zygote to reply: %.0f ms"
                              % ((time.monotonic() - started) * 1000))
        helper.send(request(5, "hello"))
        self.assert_reply(helper, hello_raw(5))
        self.assert_clean(helper)

    def test_escaped_redirect_uri_matches_its_exact_echo(self):
        helper = self.start_helper()
        for request_id, escaped in ((1, "/auth%20done"), (2, "/auth%2Fdone")):
            redirect_uri = self.provider.origin + escaped
            code = self.provider.new_code("escaped")
            page = self.provider.page(idp.REDIRECT_302, redirect_uri + "?code=" + code)
            self.navigate(helper, request_id, page, "Escaped", redirect_uri=redirect_uri)
            # The reply carries the URL as the engine offers it: "%20" as a space, "%2F" kept.
            offered = self.provider.origin + escaped.replace("%20", " ") + "?code=" + code
            self.assert_reply(helper, ok_raw(request_id, offered))
        self.assertEqual(self.provider.requests_to("/auth"), [], "the redirect URI was fetched")
        self.assert_clean(helper)

    def test_redirect_uri_written_otherwise_than_the_engine_writes_urls(self):
        # The provider redirects to the redirect URI as the client wrote it; the engine drops the
        # default port and writes the host as punycode before it offers the URL. Nothing listens
        # at either address: a redirect that slipped through would end as a failed load.
        helper = self.start_helper()
        cases = (
            (1, "http://127.0.0.1:80/tavisk-done", "http://127.0.0.1/tavisk-done"),
            (2, "http://b\u00fccher.test/cb", "http://xn--bcher-kva.test/cb"),
        )
        for request_id, redirect_uri, engine_form in cases:
            code = self.provider.new_code("rewritten")
            target = engine_form + "?code=" + code
            page = self.provider.page(idp.REDIRECT_302, target)
            self.navigate(helper, request_id, page, "Rewritten", redirect_uri=redirect_uri)
            self.assert_reply(helper, ok_raw(request_id, target))
        self.assert_clean(helper)

    def test_nothing_is_handed_to_the_desktop(self):
        # A URL in a scheme the engine does not load itself goes to the desktop's opener, which
        # starts whatever program claims the scheme. Stand-ins for the openers record any call.
        openers = self.enterContext(tempfile.TemporaryDirectory())
        record = os.path.join(openers, "called")
        for name in ("xdg-open", "gio", "kde-open", "kde-open5"):
            path = os.path.join(openers, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (name, record))
            os.chmod(path, 0o755)
        port = testenv.free_tcp_port()
        helper = self.start_helper(devtools_port=port, extra_env={
            "PATH": openers + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")})

        # The person clicks links to an application's scheme and to mail: nothing starts, and
        # the sign-in goes on.
        links = "".join("<a id=%s href='%s' style='display:block;width:300px;height:60px'>%s</a>"
                        % (name, href, name) for name, href in (
                            ("app", "tavisk-probe://launch?secret=1"),
                            ("mail", "mailto:someone@example.org")))
        first = self.provider.page(idp.CUSTOM, html_text=script_page("", head="").replace(
            "<script></script>", links))
        self.navigate(helper, 1, first, "Links")
        target = self.provider.callback + "?code=" + self.provider.new_code("links")
        with browser.Page.open(port, first) as page:
            page.click("#app")
            page.click("#mail")
            time.sleep(1)
            # Later, so that the page answers before its sign-in ends and takes it away.
            page.evaluate("setTimeout(function () { location.href = '%s'; }, 300)" % target)
        self.assert_reply(helper, ok_raw(1, target))

        # A redirect URI in a native application's scheme ends its sign-in like any other.
        app_redirect = "tavisk-app://auth/done"
        target = app_redirect + "?code=" + self.provider.new_code("app")
        self.navigate(helper, 2, self.provider.page(idp.REDIRECT_302, target), "Application",
                      redirect_uri=app_redirect)
        self.assert_reply(helper, ok_raw(2, target))
        self.assert_clean(helper)
        self.assertFalse(os.path.exists(record),
                         "the desktop was asked to open: %s"
                         % (open(record).read() if os.path.exists(record) else ""))

    def test_out_channel_on_standard_output_carries_only_replies(self):
        # A client may take the replies from the helper's standard output (--cmdOutFd=1): the
        # load lines stay off it, or they would land among the replies.
        helper = self.start_helper(out_on_stdout=True)
        target = self.provider.callback + "?code=" + self.provider.new_code("stdout")
        page = self.provider.page(idp.CUSTOM, html_text=script_page(
            "setTimeout(function () { location.href = '%s'; }, 300);" % target))
        self.navigate(helper, 1, page, "Standard output")
        self.assert_reply(helper, ok_raw(1, target))
        helper.send(request(2, "hello"))
        self.assert_reply(helper, hello_raw(2))
        self.assert_clean(helper)

    def test_console_and_blocked_navigations_stay_out_of_the_output(self):
        helper = self.start_helper()
        code = self.provider.new_code("console")
        secret = self.provider.new_code("data")
        # The page logs its redirect with the code at every level, then tries a top-level
        # data: navigation holding a secret, which the engine blocks and would report.
        page = self.provider.page(idp.CUSTOM, html_text=script_page(
            "var target = '%s?code=%s';"
            "console.log(target); console.info(target); console.warn(target);"
            "console.error(target); console.debug(target);"
            "location.href = 'data:text/html,%s';"
            "setTimeout(function () { console.error(target); location.href = target; }, 300);"
            % (APP_REDIRECT, code, secret)))
        self.navigate(helper, 1, page, "Console", redirect_uri=APP_REDIRECT)
        self.assert_reply(helper, ok_raw(1, "%s?code=%s" % (APP_REDIRECT, code)))
        self.assertNotIn("js:", helper.stderr_text())
        self.assert_clean(helper)  # neither code on stdout, stderr or in any file

    def test_content_security_policy_cannot_hide_the_redirect(self):
        helper = self.start_helper()
        for request_id, policy in ((1, "form-action *"), (2, "form-action 'self'")):
            code = self.provider.new_code("csp")
            target = self.provider.page(idp.REDIRECT_302, APP_REDIRECT + "?code=" + code)
            consent = self.provider.page(idp.CUSTOM, headers=[("Content-Security-Policy", policy)],
                                         html_text=script_page(
                "document.body.insertAdjacentHTML('beforeend', '<form id=f method=post "
                "action=%s><input name=consent value=yes></form>');"
                "document.getElementById('f').submit();" % target))
            self.navigate(helper, request_id, consent, "Consent", redirect_uri=APP_REDIRECT,
                          timeout_ms=20000)
            self.assert_reply(helper, ok_raw(request_id, APP_REDIRECT + "?code=" + code))
            self.assertEqual([r.form for r in self.provider.requests()
                              if r.method == "POST" and target.endswith(r.path)],
                             [{"consent": "yes"}])
        self.assert_clean(helper)

    def test_nothing_of_a_sign_in_outlives_it(self):
        port = testenv.free_tcp_port()
        helper = self.start_helper(devtools_port=port)
        # A page that keeps sending requests, and leaves by script once it has sent a few.
        code = self.provider.new_code("ticking")
        ticking = self.provider.page(idp.CUSTOM, html_text=script_page(
            "var n = 0; setInterval(function () { fetch('{beacon}?tick=' + (++n)); }, 100);"
            "setTimeout(function () { location.href = '%s?code=%s'; }, 500);"
            % (APP_REDIRECT, code)))
        self.navigate(helper, 1, ticking, "Ticking", redirect_uri=APP_REDIRECT)
        self.assert_reply(helper, ok_raw(1, "%s?code=%s" % (APP_REDIRECT, code)))
        beacon = self.provider.beacon_path(ticking)
        # At most a tick already under way when the reply went out may still arrive.
        time.sleep(0.3)
        ticks = len(self.provider.requests_to(beacon))
        lines = list(helper.stdout_lines)
        time.sleep(1.5)
        self.assertEqual(len(self.provider.requests_to(beacon)), ticks, "the page still runs")
        self.assertEqual(helper.stdout_lines, lines)

        # The next sign-in starts from a page of its own: nothing of the first is shown or
        # reachable through the history.
        slow = self.provider.page(idp.NEVER)
        self.navigate(helper, 2, slow, "Second", timeout_ms=20000)
        with browser.Page.open(port, slow) as page:
            page.wait_for("location.href === '%s' && document.readyState === 'complete'" % slow)
            self.assertEqual(page.evaluate("history.length"), 1)
            page.evaluate("history.back()")
            time.sleep(0.5)
            self.assertEqual(page.evaluate("location.href"), slow)
        targets = [t.get("url") for t in browser.page_targets(port)]
        self.assertNotIn(ticking, targets)
        self.display.request_close(self.display.wait_for_window("Second"))
        self.assert_reply(helper, error_raw(2, "user_cancelled"))
        self.assert_clean(helper)

    def test_permission_requests_are_denied_at_once(self):
        helper = self.start_helper()
        code = self.provider.new_code("permissions")
        # Each request settles (or the page would wait on it for ever), and its outcome goes
        # into the redirect.
        page = self.provider.page(idp.CUSTOM, html_text=script_page("""
            var outcomes = {};
            function settled(name, value) { outcomes[name] = value; finish(); }
            function failed(name) { return function (e) { settled(name, e.name || e.code); }; }
            function finish() {
                if (Object.keys(outcomes).length < 4) return;
                location.href = '%s?code=%s&' + Object.keys(outcomes).sort().map(
                    function (k) { return k + '=' + outcomes[k]; }).join('&');
            }
            navigator.geolocation.getCurrentPosition(
                function () { settled('geolocation', 'granted'); },
                function (e) { settled('geolocation', e.code === e.PERMISSION_DENIED
                                                      ? 'denied' : 'error' + e.code); });
            Notification.requestPermission().then(function (p) { settled('notifications', p); });
            navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
                function () { settled('camera', 'granted'); }, failed('camera'));
            navigator.mediaDevices.getDisplayMedia({video: true}).then(
                function () { settled('screen', 'granted'); }, failed('screen'));
        """ % (APP_REDIRECT, code)))
        self.navigate(helper, 1, page, "Permissions", redirect_uri=APP_REDIRECT,
                      timeout_ms=20000)
        reply = helper.reply_raw(30).decode()
        self.assertIn('"status":"ok"', reply)
        self.assertIn("geolocation=denied", reply)
        self.assertIn("notifications=denied", reply)
        self.assertNotIn("granted", reply)
        self.assert_clean(helper)

    def test_titles_are_shown_exactly(self):
        helper = self.start_helper()
        for request_id, title in enumerate(["Sign in [*] to Contoso", "[*][*] doubled",
                                            "Trailing [*]", "Plain"], start=1):
            self.navigate(helper, request_id, self.provider.page(idp.NEVER), title)
            self.display.request_close(self.display.wait_for_window(title))
            self.assert_reply(helper, error_raw(request_id, "user_cancelled"))
        self.assert_clean(helper)

    def test_popups_belong_to_their_sign_in(self):
        port = testenv.free_tcp_port()
        helper = self.start_helper(devtools_port=port)

        def opener(popup_url):
            return self.provider.page(idp.CUSTOM, html_text=script_page(
                "", head="<style>button { width: 300px; height: 60px; }</style>").replace(
                "<script></script>",
                "<button id=partner onclick=\"window.open('%s', 'partner', "
                "'width=500,height=400')\">Partner</button>" % popup_url))

        # The person's click opens the provider's second step in a popup, which redirects: the
        # sign-in ends with the popup's redirect URL, and the popup closes with it.
        code = self.provider.new_code("popup")
        second_step = self.provider.page(idp.CUSTOM, html_text=(
            "<title>Second step</title><p>Second step</p><script>setTimeout(function () {"
            " location.href = '%s?code=%s'; }, 1500);</script>" % (self.provider.callback, code)))
        first = opener(second_step)
        self.navigate(helper, 1, first, "Main window")
        with browser.Page.open(port, first) as page:
            page.click("#partner")
        popup = self.display.wait_for_window("Second step")
        self.assert_reply(helper, ok_raw(1, "%s?code=%s" % (self.provider.callback, code)))
        self.display.wait_map_state(popup, (X.IsUnmapped, None))

        # A popup that closes itself goes; the sign-in goes on until the person closes it.
        closing = self.provider.page(idp.CUSTOM, html_text=(
            "<title>Closing itself</title><script>fetch('{beacon}').then(function () {"
            " setTimeout(function () { window.close(); }, 500); });</script>"))
        second = opener(closing)
        self.navigate(helper, 2, second, "Main window")
        with browser.Page.open(port, second) as page:
            page.click("#partner")
        popup = self.display.wait_for_window("Closing itself")
        self.display.wait_map_state(popup, (X.IsUnmapped, None))
        self.display.request_close(self.display.wait_for_window("Main window"))
        self.assert_reply(helper, error_raw(2, "user_cancelled"))

        # A popup still open when the sign-in runs out of time goes with it.
        third = opener(self.provider.page(idp.NEVER))
        self.navigate(helper, 3, third, "Main window", timeout_ms=4000)
        with browser.Page.open(port, third) as page:
            page.click("#partner")
        popup = self.display.wait_for_window("Nothing happens here")
        self.assert_reply(helper, error_raw(3, "timeout"))
        self.display.wait_map_state(popup, (X.IsUnmapped, None))
        self.assert_clean(helper)

    def test_a_page_opens_only_so_many_windows_at_once(self):
        # A page that opens windows in a loop: each popup it opened says so to its opener, and
        # a popup the helper refused reads as closed; the opener counts both, then reports.
        helper = self.start_helper()
        asked = 12
        popup = self.provider.page(idp.CUSTOM, html_text=(
            "<title>One of many</title><script>opener.postMessage('up', '*');</script>"))
        opener = self.provider.page(idp.CUSTOM, html_text=script_page(
            "var up = 0, windows = [], reported = false;"
            "addEventListener('message', function (e) { if (e.data === 'up') up++; });"
            "for (var i = 0; i < %d; i++) windows.push(window.open('%s', 'w' + i));"
            "var poll = setInterval(function () {"
            "  var gone = windows.filter(function (w) { return !w || w.closed; }).length;"
            "  if (reported || up + gone !== %d) return;"
            "  reported = true; clearInterval(poll); fetch('{beacon}?up=' + up);"
            "}, 100);" % (asked, popup, asked)))
        self.navigate(helper, 1, opener, "Popups")
        beacon = idp.Provider.beacon_path(opener) + "?up="
        report = self.provider.wait_for_request(beacon, 30)
        self.assertEqual(report.path, beacon + str(MAX_OPEN_PAGE_WINDOWS))
        self.assertEqual(len(self.display.find("One of many")), MAX_OPEN_PAGE_WINDOWS)
        self.display.request_close(self.display.wait_for_window("Popups"))
        self.assert_reply(helper, error_raw(1, "user_cancelled"))

        # Dialogs asked for around the page's dialog functions, none waiting for its answer:
        # those beyond the bound are dismissed at once.
        dialogs = self.provider.page(idp.CUSTOM, html_text=script_page(
            "var dismissed = 0;"
            "for (var i = 0; i < %d; i++) {"
            "  var r = new XMLHttpRequest();"
            "  r.open('GET', 'tavisk-dialog:alert?n=' + i + '&message=Many', true);"
            "  r.onload = function () {"
            "    if (this.responseText === '0' && ++dismissed === %d) fetch('{beacon}');"
            "  };"
            "  r.send();"
            "}" % (asked, asked - MAX_OPEN_PAGE_WINDOWS)))
        self.navigate(helper, 2, dialogs, "Dialogs")
        self.provider.wait_for_request(idp.Provider.beacon_path(dialogs), 30)
        self.assertEqual(len(self.display.find(DIALOG_TITLE)), MAX_OPEN_PAGE_WINDOWS)
        self.display.request_close(self.display.wait_for_window("Dialogs"))
        self.assert_reply(helper, error_raw(2, "user_cancelled"))
        self.assertTrue(testenv.wait_until(lambda: not self.display.find(DIALOG_TITLE), 10))
        self.assert_clean(helper)

    def test_context_menu_offers_no_navigation(self):
        helper = self.start_helper()
        xdotool_env = dict(os.environ, DISPLAY=self.xserver.display)
        second = self.provider.page(idp.NEVER)
        first = self.provider.page(idp.CUSTOM, html_text=script_page(
            "setTimeout(function () { location.href = '%s'; }, 300);" % second))
        self.navigate(helper, 1, first, "Menu", timeout_ms=30000)
        self.assertTrue(helper.wait_stdout(lambda ls: loaded(second) in ls, 20))
        window = self.display.wait_for_window("Menu")
        # The first item a person reaches with the keyboard in the engine's own menu is Back;
        # in ours every item only edits, and none of them loads a page.
        for keys in (["Down", "Return"], ["Down", "Down", "Return"], ["Up", "Return"]):
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "400", "300",
                            "click", "3"], env=xdotool_env, check=True, timeout=10)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--delay", "100"] + keys, env=xdotool_env,
                           check=True, timeout=10)
        time.sleep(1.0)
        self.assertEqual(helper.stdout_lines.count(loaded(first)), 1, helper.stdout_lines)
        self.assertEqual(len(self.provider.requests_to(urllib_path(second))), 1)
        self.display.request_close(window)
        self.assert_reply(helper, error_raw(1, "user_cancelled"))
        self.assert_clean(helper)


if __name__ == "__main__":
    unittest.main()
