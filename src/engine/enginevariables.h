// The environment variables the engine sets for itself as it starts.
#pragma once

// Sets now, where they are missing, the variables Qt WebEngine sets as it creates its context
// (on Linux, in every release: force_s3tc_enable=true), to the values it gives them. Its own
// setenv then replaces a value in place instead of adding a variable: adding one moves the
// environment to a new array and frees the old, which a getenv on another thread may be reading
// at that moment. Call it on the main thread before any other thread reads the environment.
void setEngineVariablesAhead();
