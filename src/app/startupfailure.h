// How a start-up that Qt or the web engine cannot carry out ends.
#pragma once

// Until applicationMade(), a fatal message from Qt (no display to connect to, no platform
// plugin that loads) ends the helper with status 1 once the message handler installed before
// has written it, where Qt would abort: the client gets the documented status for a helper that
// could not start, and no core dump or crash report is made for what is no fault of the
// helper's. Also makes sure that an engine that ends the process as it starts leaves a line
// saying so (see engineStarting). Called after the logging set-up, before the application
// object.
void failedStartUpsExitWithStatusOne();

// Called once the application object exists: from then on a fatal message is a fault, and Qt
// aborts as usual, so that it leaves a core dump to be looked into.
void applicationMade();

// Called around the engine's start (the first default profile). The engine ends the process
// itself, with status 1, when it cannot start (its sandbox refuses to run as root, say), and
// its own log line is kept off standard error with the rest of its log: an exit between the
// two calls writes "corvane-tavisk: cannot start: ..." instead.
void engineStarting();
void engineStarted();
