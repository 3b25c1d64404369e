// Trusting the certificate authorities the system trusts, as other programs on it do.
#pragma once

#include <future>

// Whether the administrator's TAVISK_SYSTEM_TRUST value (nullptr: not set) leaves the system's
// authorities trusted: every value does but "0".
bool systemTrustWanted(const char *value);

// Loads p11-kit's trust module (the system's trust store, /etc/ssl/certs on Debian, that
// update-ca-certificates keeps) into this process's NSS, through which the engine verifies
// servers, when TAVISK_SYSTEM_TRUST allows it. Nothing is written anywhere: the person's NSS
// database (~/.pki/nssdb) is neither opened nor changed here, and the engine still opens it
// with what the person added there. Must have returned before the engine first verifies a
// server, that is before any page loads: NSS takes a module before its own start-up (which the
// engine makes at its first verification, not when it starts) and adds it to what it then
// opens, while a start-up of NSS here would keep the engine from opening the person's
// database. Returns true when the module was loaded.
bool trustSystemAuthorities();

// trustSystemAuthorities on a thread of its own, started at once, so that it runs while the
// engine creates its context and starts its processes rather than after. Call it on the main
// thread, and only where nothing adds a variable to the environment while it runs: NSS and
// p11-kit read it with getenv as the module loads, which a setenv that adds a variable on another
// thread can leave reading freed memory (replacing a value is safe). The engine's own variables
// are set here first for that (setEngineVariablesAhead); the first sign-in changes the environment
// only after waiting for the result. NSPR's own start-up, not safe from two threads at once, is
// made first, here. The result must have been waited for before a sign-in's page loads. Nothing
// else touches NSS meanwhile: the engine does not start it before it verifies a server.
// Destroying the last copy waits for the thread.
std::shared_future<bool> trustSystemAuthoritiesMeanwhile();
