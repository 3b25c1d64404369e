/*
 * Builds the argv and, when the variable is set, the QTWEBENGINE_CHROMIUM_FLAGS value handed to
 * the engine. Each switch the engine reads goes through inEngineSpelling, which gives an
 * allow-list switch the names the given Qt version's engine reads. The rendering switches then
 * join argv or the variable, as the choice says. appendEngineSwitches later adds switches to
 * whichever of the two the engine reads.
 */
#include "engine/engineswitches.h"

#include "engine/enginearguments.h"

#include <QtGlobal>

#include <algorithm>

namespace {

// The allow-list switches under both names. Chromium 102 (Qt 6.4) reads only the older name;
// Chromium 122 (Qt 6.8) only the newer. The engines of Qt 6.5 to 6.7 get both names, since an
// engine ignores a switch it does not know.
struct AllowListSwitch {
    const char *newer;
    const char *older;
};
const AllowListSwitch kAllowListSwitches[] = {
    {"auth-server-allowlist", "auth-server-whitelist"},
    {"auth-negotiate-delegate-allowlist", "auth-negotiate-delegate-whitelist"},
};

bool readsOlderName(int qtVersion)
{
    return qtVersion < QT_VERSION_CHECK(6, 8, 0);
}

bool readsNewerName(int qtVersion)
{
    return qtVersion >= QT_VERSION_CHECK(6, 5, 0);
}

} // namespace

std::vector<std::string> inEngineSpelling(const std::string &argument, int qtVersion)
{
    // The engine takes a switch with one leading dash as with two.
    const std::string name = engineSwitchName(argument);
    // A switch without '=', or with another name, passes unchanged; the value is everything after
    // the first '='.
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos)
        return {argument};
    for (const AllowListSwitch &names : kAllowListSwitches) {
        if (name == names.newer || name == names.older) {
            const std::string value = argument.substr(equals + 1);
            std::vector<std::string> handedOn;
            if (readsNewerName(qtVersion))
                handedOn.push_back(std::string("--") + names.newer + "=" + value);
            if (readsOlderName(qtVersion))
                handedOn.push_back(std::string("--") + names.older + "=" + value);
            return handedOn;
        }
    }
    return {argument};
}

EngineSwitches engineSwitches(const EnvironmentLookup &environment, int argc,
                              const char *const *argv, const RenderingChoice &rendering,
                              int qtVersion)
{
    EngineSwitches result;
    const EngineArguments engine = engineArgumentsRead(environment, argc, argv);
    bool engineReadsThis = false;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        const std::string argument = argv[i];
        // Only arguments after the first marker past argv[0] are rewritten, never the marker
        // itself. With the flags variable set the engine ignores them, so they are copied as
        // given.
        if (engineReadsThis && !engine.fromFlagsVariable) {
            for (std::string &spelled : inEngineSpelling(argument, qtVersion))
                result.arguments.push_back(std::move(spelled));
        } else {
            result.arguments.push_back(argument);
        }
        engineReadsThis = engineReadsThis || (i > 0 && argument == "--webEngineArgs");
    }
    // When argv lacked the marker and the variable is unset, chooseRendering already put the
    // marker among appendArguments.
    if (!rendering.appendToFlagsVariable) {
        result.arguments.insert(result.arguments.end(), rendering.appendArguments.begin(),
                                rendering.appendArguments.end());
    }
    // The words are rewritten like argv's, then joined, so a value holding a space stays one word.
    if (engine.fromFlagsVariable) {
        std::vector<std::string> switches;
        for (const std::string &word : engine.switches) {
            for (std::string &spelled : inEngineSpelling(word, qtVersion))
                switches.push_back(std::move(spelled));
        }
        if (rendering.appendToFlagsVariable) {
            switches.insert(switches.end(), rendering.appendArguments.begin(),
                            rendering.appendArguments.end());
        }
        result.setFlagsVariable = true;
        result.flagsVariable = engineFlagsJoined(switches);
    }
    return result;
}

void appendEngineSwitches(EngineSwitches *engine, const std::vector<std::string> &switches)
{
    if (switches.empty())
        return;
    // One space separates the new switches from the existing text, and none is added when the text
    // is empty.
    if (engine->setFlagsVariable) {
        engine->flagsVariable
            += (engine->flagsVariable.empty() ? "" : " ") + engineFlagsJoined(switches);
        return;
    }
    // argv[0] is the program name and never counts as the marker.
    const auto begin = engine->arguments.begin() + (engine->arguments.empty() ? 0 : 1);
    if (std::find(begin, engine->arguments.end(), "--webEngineArgs") == engine->arguments.end())
        engine->arguments.emplace_back("--webEngineArgs");
    engine->arguments.insert(engine->arguments.end(), switches.begin(), switches.end());
}
