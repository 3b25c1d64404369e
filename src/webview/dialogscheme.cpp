/*
 * Helpers shared by the dialog scheme's users: building a script injected into every frame,
 * replying to a request with plain text, and naming the page that asked.
 */
#include "webview/dialogscheme.h"

#include "signin/siteorigin.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

QWebEngineScript everyFrameScript(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(source);
    return script;
}

void answerWithText(QWebEngineUrlRequestJob *job, const QByteArray &text)
{
    if (job == nullptr)
        return;
    // Parented to the job, the buffer goes with it.
    auto *body = new QBuffer(job);
    body->setData(text);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/plain;charset=utf-8"), body);
}

QString askingSite(const QWebEngineUrlRequestJob *job)
{
    const QUrl origin = job->initiator();
    // An origin with no host is shown whole.
    return origin.host().isEmpty() ? origin.toString() : readableHost(origin);
}
