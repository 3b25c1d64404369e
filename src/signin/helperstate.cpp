/*
 * Ends the navigate request in flight and records which sign-in the window has begun.
 * completeNavigation fills the active NavigationWait under that wait's own mutex, wakes its waiter
 * and withdraws it; completeNavigationFromWindow does so only once the window has begun the
 * sign-in in flight; beginWindowSignIn records that beginning. The caller of either completion
 * holds HelperState::mutex, so the lock order is the state's mutex first, then the wait's.
 */
#include "signin/helperstate.h"

#include <mutex>

void HelperState::completeNavigation(bool success, const std::string &redirectUrl,
                                     const std::string &message,
                                     const std::optional<FormFields> &form, const FailureData &data)
{
    // A second completion of the same request finds no wait and changes nothing.
    if (activeWait == nullptr)
        return;
    NavigationWait &wait = *activeWait;
    {
        std::lock_guard<std::mutex> waitLock(wait.mutex);
        wait.done = true;
        wait.success = success;
        wait.redirectUrl = redirectUrl;
        wait.message = message;
        wait.form = form;
        wait.data = data;
    }
    // Notified while our caller still holds HelperState::mutex: the waiter cannot withdraw and
    // destroy the wait before this call is done with it.
    wait.condition.notify_all();
    // Cleared last, so later reports end nothing until the next request installs its wait.
    activeWait = nullptr;
}

bool HelperState::completeNavigationFromWindow(bool success, const std::string &redirectUrl,
                                               const std::string &message,
                                               const std::optional<FormFields> &form,
                                               const FailureData &data)
{
    if (!windowMayEndActiveWait())
        return false;
    completeNavigation(success, redirectUrl, message, form, data);
    return true;
}

void beginWindowSignIn(HelperState &state, std::uint64_t signIn, const std::string &redirectUri,
                       bool silent)
{
    // The three fields change together under the lock, so a reader holding it never sees one
    // sign-in's number with another's redirect URI.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.windowSignIn = signIn;
    state.windowRedirectUri = redirectUri;
    state.windowSilent = silent;
}
