#include "webview/signinscope.h"

#include "signin/silentsignin.h"
#include "webview/promptparts.h"

#include <algorithm>
#include <utility>

void SignInScope::open(QWidget *window)
{
    signInWindow = window;
}

void SignInScope::close()
{
    signInWindow = nullptr;
    // Deleting one widget may delete others adopted after it (a popup's own prompts): each is
    // looked at only when its turn comes.
    const QList<Adopted> adopted = std::exchange(widgets, {});
    for (const Adopted &each : adopted)
        delete each.widget.data();
}

bool SignInScope::mayAsk(const char *reason)
{
    return isOpen() && (state == nullptr || !endSilentSignIn(*state, reason));
}

bool SignInScope::hasRoomFor(PageWindow kind) const
{
    if (!isOpen())
        return false;
    const auto open = std::count_if(widgets.cbegin(), widgets.cend(), [kind](const Adopted &each) {
        return each.kind == kind && !each.widget.isNull();
    });
    return open < kMaxOpenPageWindows;
}

void SignInScope::adopt(QWidget *widget, PageWindow kind)
{
    // What went already (a popup the page closed, a dialog answered) leaves the list, which
    // then holds no more than the sign-in shows, however many windows come and go.
    widgets.removeIf([](const Adopted &each) { return each.widget.isNull(); });
    widgets.append({widget, kind});
}

void SignInScope::ask(QWidget *prompt, PageWindow kind)
{
    adopt(prompt, kind);
    bringForward(prompt);
}
