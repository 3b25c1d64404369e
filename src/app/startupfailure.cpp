#include "app/startupfailure.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QtMessageHandler handlerBefore = nullptr;
std::atomic<bool> applicationExists{false};
std::atomic<bool> engineIsStarting{false};

void startUpMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    handlerBefore(type, context, text);
    // Qt aborts after a fatal message's handler returns; the application object has not
    // started anything yet (no engine processes, no threads of ours) that needs ending in order.
    if (type == QtFatalMsg && !applicationExists.load())
        std::_Exit(1);
}

void sayWhyTheEngineEndedTheStart()
{
    if (!engineIsStarting.load())
        return;
    // The one cause the engine is known to end its start for; its own line says more when
    // QT_LOGGING_RULES brings the engine's log back.
    const char *sandboxOff = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool sandboxAsRoot = geteuid() == 0 && (sandboxOff == nullptr || *sandboxOff == '\0');
    std::fprintf(stderr,
                 "corvane-tavisk: cannot start: the web engine ended the process as it "
                 "started%s\n",
                 sandboxAsRoot ? " (its sandbox does not run as root)" : "");
    std::fflush(stderr);
}

} // namespace

void failedStartUpsExitWithStatusOne()
{
    // Qt hands back its own default handler when none was installed.
    handlerBefore = qInstallMessageHandler(startUpMessageHandler);
    std::atexit(sayWhyTheEngineEndedTheStart);
}

void applicationMade()
{
    applicationExists.store(true);
}

void engineStarting()
{
    engineIsStarting.store(true);
}

void engineStarted()
{
    engineIsStarting.store(false);
}
