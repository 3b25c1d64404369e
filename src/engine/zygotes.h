// Which of the engine's zygotes the helper lets it start.
#pragma once

#include <string>
#include <vector>

// The engine forks its children from zygotes, processes it starts with its own at start-up and
// waits for before it goes on: the sandboxed zygote, which forks every render process, and an
// unsandboxed one, kept for the few utility processes that run without the renderers' sandbox
// (the network service, audio, printing). This engine runs the network service in the browser
// process, and a sign-in needs none of the others but, rarely, audio; so the unsandboxed zygote
// would fork nothing for the whole run while it costs a process of about 8 MiB of private
// memory and a second start of the engine's binary beside the helper's own. Without it such a
// utility process is started from the engine's binary like any other program, paying that
// binary's start then; render processes and their sandbox are unchanged.
//
// "--no-unsandboxed-zygote" unless the engine's switches already hold it or "--no-zygote"
// (which starts no zygote at all).
std::vector<std::string> zygoteSwitches(const std::vector<std::string> &engineSwitches);
