#include "app/startupfailure.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>

namespace {

QtMessageHandler handlerBefore = nullptr;
std::atomic<bool> applicationExists{false};

void startUpMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    handlerBefore(type, context, text);
    // Qt aborts after a fatal message's handler returns; the application object has not
    // started anything yet (no engine processes, no threads of ours) that needs ending in order.
    if (type == QtFatalMsg && !applicationExists.load())
        std::_Exit(1);
}

} // namespace

void failedStartUpsExitWithStatusOne()
{
    // Qt hands back its own default handler when none was installed.
    handlerBefore = qInstallMessageHandler(startUpMessageHandler);
}

void applicationMade()
{
    applicationExists.store(true);
}
