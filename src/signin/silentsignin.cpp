/*
 * Ends a silent sign-in with an "interaction_required" error reply once a page would need a
 * person; both public calls share one check and completion under the state's mutex.
 */
#include "signin/silentsignin.h"

#include "signin/helperstate.h"

#include <mutex>

namespace {

bool endIfSilent(HelperState &state, const FailureData &data)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    // When a person may be asked, nothing ends and the caller goes on to ask them.
    if (!state.windowSilent)
        return false;
    state.completeNavigationFromWindow(false, std::string(), kInteractionRequired, std::nullopt,
                                       data);
    return true;
}

} // namespace

bool endSilentSignIn(HelperState &state, const char *reason)
{
    return endIfSilent(state, FailureData{{"reason", reason}});
}

void endSilentSignInOnLoadFailure(HelperState &state, const std::string &error)
{
    endIfSilent(state, FailureData{{"reason", "load_failed"}, {"error", error}});
}
