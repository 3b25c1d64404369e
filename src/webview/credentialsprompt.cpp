/*
 * Asks for the user name and password that a server or proxy demands and hands them to the
 * engine's authenticator. A CredentialsChallenge names who asks (the proxy flag, the authority as
 * shown, the realm), and the prompt's wording is built from it. answerChallenge waits for the
 * person in a nested event loop. On acceptance it copies the fields into the authenticator;
 * otherwise it empties the authenticator. Either way it then deletes the prompt.
 */
#include "webview/credentialsprompt.h"

#include "signin/siteorigin.h"

#include "webview/promptparts.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString promptText(const CredentialsChallenge &challenge)
{
    // The proxy's or server's authority heads the text; a realm, when there is one, follows on its
    // own line.
    QString text = challenge.proxy
        ? CredentialsPrompt::tr("The proxy %1 asks for your user name and password.")
              .arg(challenge.host)
        : CredentialsPrompt::tr("%1 asks for your user name and password.").arg(challenge.host);
    if (!challenge.realm.isEmpty())
        text += QLatin1Char('\n')
            + CredentialsPrompt::tr("It names itself \"%1\".").arg(challenge.realm);
    return text;
}

} // namespace

QString CredentialsChallenge::key() const
{
    // Joined by line breaks, so challenges that differ in proxy flag, host or realm get different
    // keys: "\nhost\nrealm" for a server, "proxy\nhost\nrealm" for a proxy.
    return QStringList{proxy ? QStringLiteral("proxy") : QString(), host, realm}.join(
        QLatin1Char('\n'));
}

CredentialsChallenge serverChallenge(const QUrl &requestUrl, const QString &realm)
{
    // The port is shown unless it is the scheme's own: two services of one host are two
    // parties, each with its own password.
    QUrl shown = requestUrl;
    // Example: https on port 443 drops the port, leaving the bare host, while https on 8443 keeps
    // it. For other schemes schemePort is -1, which matches only a URL with no port set.
    const int schemePort = requestUrl.scheme() == QLatin1String("https") ? 443
        : requestUrl.scheme() == QLatin1String("http")                   ? 80
                                                                         : -1;
    if (shown.port() == schemePort)
        shown.setPort(-1);
    return {false, readableAuthority(shown), realm};
}

CredentialsChallenge proxyChallenge(const ProxySettings &settings, const QString &proxyHost,
                                    const QString &realm)
{
    const std::string authority = proxyAuthority(settings, proxyHost.toStdString());
    return {true, QString::fromStdString(authority), realm};
}

CredentialsPrompt::CredentialsPrompt(const CredentialsChallenge &challenge, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(challenge.proxy ? tr("Proxy authentication required")
                                   : tr("Authentication required"));

    QLabel *prompt = plainTextLabel(promptText(challenge));
    QLabel *refused
        = plainTextLabel(tr("The last user name and password were refused. Try again."));
    // The refusal line appears only when the challenge marks the last answer as refused.
    refused->setVisible(challenge.lastRefused);

    // Each field is named by its label (the buddy), which is what a screen reader reads.
    userEdit = new QLineEdit;
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    userEdit->setAccessibleName(tr("User name"));
    passwordEdit->setAccessibleName(tr("Password"));
    auto *fields = new QFormLayout;
    fields->addRow(tr("&User name:"), userEdit);
    fields->addRow(tr("&Password:"), passwordEdit);

    // Enter in either field presses "Sign in".
    const PromptButtons buttons = promptButtons(this, tr("Sign in"));
    buttons.box->addButton(QDialogButtonBox::Cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(refused);
    layout->addLayout(fields);
    layout->addWidget(buttons.box);
    resize(420, sizeHint().height());
    userEdit->setFocus();
}

CredentialsPrompt::~CredentialsPrompt()
{
    // The password stays in no widget longer than the prompt is up.
    passwordEdit->clear();
}

QString CredentialsPrompt::userName() const
{
    return userEdit->text();
}

QString CredentialsPrompt::password() const
{
    return passwordEdit->text();
}

void answerChallenge(CredentialsPrompt *prompt, QAuthenticator *authenticator)
{
    // The prompt may be deleted while the loop runs; the guard then reads null instead of
    // dangling.
    QPointer<CredentialsPrompt> alive(prompt);
    QEventLoop loop;
    // Either signal ends the wait: an answer, or the prompt going without one. The loop blocks
    // this call while the GUI thread's events keep running.
    QObject::connect(prompt, &QDialog::finished, &loop, &QEventLoop::quit);
    QObject::connect(prompt, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (!alive.isNull() && alive->result() == QDialog::Accepted) {
        authenticator->setUser(alive->userName());
        authenticator->setPassword(alive->password());
    } else {
        // A null authenticator is the engine's "cancelled": it shows the server's own page.
        *authenticator = QAuthenticator();
    }
    // The prompt is this function's to delete; if it already went, this deletes null, which does
    // nothing.
    delete alive.data();
}
