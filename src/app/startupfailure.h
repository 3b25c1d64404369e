// How a start-up that Qt cannot carry out ends.
#pragma once

// Until applicationMade(), a fatal message from Qt (no display to connect to, no platform
// plugin that loads) ends the helper with status 1 once the message handler installed before
// has written it, where Qt would abort: the client gets the documented status for a helper that
// could not start, and no core dump or crash report is made for what is no fault of the
// helper's. Called after the logging set-up, before the application object.
void failedStartUpsExitWithStatusOne();

// Called once the application object exists: from then on a fatal message is a fault, and Qt
// aborts as usual, so that it leaves a core dump to be looked into.
void applicationMade();
