/*
 * Reads the engine's switches from QTWEBENGINE_CHROMIUM_FLAGS or from argv after the marker, and
 * converts between that variable's text and a list of switches; engineSwitchName strips the dashes
 * and the value so that callers can compare bare names.
 */
#include "engine/enginearguments.h"

#include <cstring>

EngineArguments engineArgumentsRead(const EnvironmentLookup &environment, int argc,
                                    const char *const *argv)
{
    EngineArguments engine;
    const char *flagsVariable = environment("QTWEBENGINE_CHROMIUM_FLAGS");
    // Once the variable is set, even to an empty string, it wins, and argv's switches are not
    // collected.
    engine.fromFlagsVariable = flagsVariable != nullptr;
    if (engine.fromFlagsVariable)
        engine.switches = engineFlagsSplit(flagsVariable);
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            break;
        // Only the first marker starts collection; a later one is kept as a switch.
        if (engine.markerGiven && !engine.fromFlagsVariable)
            engine.switches.emplace_back(argv[i]);
        else if (std::strcmp(argv[i], kEngineArgumentsMarker) == 0)
            engine.markerGiven = true;
    }
    return engine;
}

std::vector<std::string> engineFlagsSplit(const std::string &flags)
{
    // Qt WebEngine's own reading of the variable (parseEnvCommandLine, the same in Qt 6.4 and
    // 6.8): whatever splits differently hands the engine other switches than the helper saw.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : flags) {
        if (c == '"') {
            quoted = !quoted;
            // Even an empty pair of quotes begins a word.
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::string engineFlagsJoined(const std::vector<std::string> &switches)
{
    std::string flags;
    for (const std::string &word : switches) {
        if (!flags.empty())
            flags += ' ';
        // The words --a=b c and --d join as "--a=b c" --d, which engineFlagsSplit reads back as
        // the same two words.
        flags += word.find(' ') == std::string::npos ? word : '"' + word + '"';
    }
    return flags;
}

std::string engineSwitchName(const std::string &argument)
{
    if (argument.empty() || argument[0] != '-')
        return std::string();
    const std::size_t start = argument.compare(0, 2, "--") == 0 ? 2 : 1;
    const std::size_t equals = argument.find('=');
    // For "-no-zygote=1": start 1, equals 10, length 9, giving "no-zygote".
    return argument.substr(start, equals == std::string::npos ? equals : equals - start);
}
