#include "engine/enginevariables.h"

#include <cstdlib>

void setEngineVariablesAhead()
{
    // The value the engine would give it; a value of the caller's own is kept until the engine
    // replaces it, as it would anyway.
    setenv("force_s3tc_enable", "true", 0);
}
