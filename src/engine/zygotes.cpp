/*
 * Returns the switch that keeps the engine from starting its unsandboxed zygote, or nothing when
 * the given switches already settle zygotes.
 */
#include "engine/zygotes.h"

#include "engine/enginearguments.h"

std::vector<std::string> zygoteSwitches(const std::vector<std::string> &engineSwitches)
{
    for (const std::string &given : engineSwitches) {
        const std::string name = engineSwitchName(given);
        if (name == "no-unsandboxed-zygote" || name == "no-zygote")
            return {};
    }
    return {"--no-unsandboxed-zygote"};
}
