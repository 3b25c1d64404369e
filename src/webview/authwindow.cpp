#include "webview/authwindow.h"

#include "channel/guicalls.h"
#include "signin/helperstate.h"
#include "signin/loadfailure.h"
#include "signin/siteorigin.h"
#include "webview/loadfailureview.h"
#include "webview/loadingview.h"
#include "webview/originstrip.h"
#include "webview/pageframe.h"
#include "webview/popupwindow.h"
#include "webview/promptparts.h"
#include "webview/screenplacement.h"
#include "webview/sessionprofiles.h"
#include "webview/signinscope.h"
#include "webview/silentwatch.h"

#include <QCloseEvent>
#include <QStackedLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <memory>
#include <mutex>
#include <utility>

namespace {

// `view` with `covers` lying over it rather than instead of it: the page stays shown and keeps
// the keyboard focus while it loads underneath.
QWidget *coveredBy(std::initializer_list<QWidget *> covers, QWidget *view)
{
    auto *area = new QWidget;
    auto *stack = new QStackedLayout(area);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(view);
    for (QWidget *cover : covers) {
        stack->addWidget(cover);
        cover->hide();
    }
    return area;
}

// The one sign-in window, made on first use.
AuthWindow *signInWindow(const PageServices &services)
{
    HelperState *state = services.state;
    if (state->window == nullptr)
        state->window = new AuthWindow(services);
    return state->window;
}

} // namespace

AuthWindow::AuthWindow(const PageServices &services)
    : services(services)
    , view(new QWebEngineView(static_cast<QWidget *>(nullptr)))
    , loadingView(new LoadingView)
    , failureView(new LoadFailureView)
    , frame(new PageFrame(view, coveredBy({loadingView, failureView}, view), this))
    , zoom(this)
    , activation(this)
{
    connect(failureView, &LoadFailureView::closeRequested, this, &QWidget::close);
    setCentralWidget(frame);
    page = newPage(services.state->profiles->runProfile());
    warmPageIdle.setSingleShot(true);
    warmPageIdle.setInterval(kWarmPageIdleMs);
    connect(&warmPageIdle, &QTimer::timeout, this,
            [this] { replacePage(this->services.state->profiles->runProfile()); });
}

AuthWindow::~AuthWindow()
{
    // The sign-in's prompts answer the page that asked, so they go while it still exists,
    // before the children are deleted.
    services.signIn->close();
}

AuthPage *AuthWindow::newPage(QWebEngineProfile *profile)
{
    auto *fresh = new AuthPage(services, profile, view);
    connect(fresh, &AuthPage::popupCreated, this, &AuthWindow::onPopupCreated);
    connect(fresh, &QWebEnginePage::loadingChanged, this, &AuthWindow::onLoadingChanged);
    frame->showPage(fresh);
    zoom.setPage(fresh);
    return fresh;
}

void AuthWindow::replacePage(QWebEngineProfile *profile)
{
    // The next page replaces this one before it goes, so the view never shows the old content
    // again and nothing of it (history, scripts, timers) survives into the next sign-in.
    AuthPage *replaced = page;
    page = newPage(profile);
    warmth = Warmth::None;
    replaced->discard();
}

void AuthWindow::usePageOf(QWebEngineProfile *profile)
{
    if (page->profile() != profile)
        replacePage(profile);
}

void AuthWindow::warmUp()
{
    // A script needs a live frame, so the page makes its initial empty document's frame in a
    // render process, which the engine hands on to the page's first real navigation rather than
    // start another. Nothing is navigated, fetched or shown, and the page sends no load signal
    // a sign-in's watchers could take for their own (an empty document's load, replaced by the
    // sign-in's before it ended, reached them as the sign-in's own start).
    warmth = Warmth::Starting;
    warmPageIdle.start();
    page->runJavaScript(QString(), [this](const QVariant &) {
        // Queued, never from inside the engine's call; the page is the window's, so the window
        // still exists here, and the timer goes with it. A page replaced meanwhile left the
        // warmth at None.
        QTimer::singleShot(0, this, [this] {
            if (warmth != Warmth::Starting)
                return;
            warmth = Warmth::Started;
            Q_EMIT warmUpSettled();
        });
    });
}

void AuthWindow::afterWarmUpSettles(const std::function<void()> &then)
{
    // Queued, never from inside the page's own signal: `then` may delete the page's window.
    if (warmth != Warmth::Starting) {
        QTimer::singleShot(0, this, then);
        return;
    }
    auto called = std::make_shared<bool>(false);
    const auto once = [called, then] {
        if (std::exchange(*called, true))
            return;
        then();
    };
    connect(this, &AuthWindow::warmUpSettled, this, once,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(kWarmUpSettleMs, this, once);
}

void AuthWindow::loadWatched(const QUrl &url, const std::function<void()> &watchLoad)
{
    watchLoad();
    if (services.state->loadLinesOnStandardOutput)
        page->printLoadLines();
    page->setUrl(url);
}

void AuthWindow::beginSignIn(const SignInPage &signIn)
{
    services.signIn->open(this);
    warmPageIdle.stop();
    silent = signIn.silent;
    failureView->hide();
    QWebEngineProfile *profile = services.state->profiles->profileFor(signIn);
    usePageOf(profile);
    setWindowTitle(literalWindowTitle(signIn.title));
    // Set on every sign-in, so that one request's user agent never carries over to the next.
    const std::string &userAgent
        = signIn.userAgent.empty() ? services.state->defaultUserAgent : signIn.userAgent;
    profile->setHttpUserAgent(QString::fromStdString(userAgent));
    if (silent) {
        // Nothing is shown, raised or focused, and no parent is looked up: the page loads in the
        // hidden window until it reaches the redirect URI or needs a person. A failure the
        // person was still reading goes, as it would with a shown sign-in.
        hide();
        loadWatched(signIn.url, [this] { watchSilentSignIn(services.state, page); });
        return;
    }
    // A window the person closed over a failure view still has its native window; the sign-in
    // gets a new one, as every sign-in does (endSignIn).
    if (QWindow *native = windowHandle(); native != nullptr && !isVisible())
        native->destroy();
    // Taken by the first sign-in that is shown: a silent one leaves the start-up token for it.
    const std::string activationToken = signInActivationToken(signIn.activationToken);
    fitToScreen(this);
    parent.prepare(this, signIn.parent);
    // Until the first frame of the first page (the engine reports the page's size with it), or
    // the end of its load when it fails before one.
    frame->strip()->showSite(signIn.url);
    loadingView->showConnecting(siteOriginOf(signIn.url).host);
    const bool warmDocument = warmth != Warmth::None;
    loadWatched(signIn.url, [this, warmDocument] {
        // The warm page's empty document stays on screen, and reports its size once shown, until
        // the sign-in's document replaces it; that one then reports no size if the two agree.
        // The sign-in's document resets the page's title as it replaces it.
        if (warmDocument)
            connect(page, &QWebEnginePage::titleChanged, loadingView, &QWidget::hide,
                    Qt::SingleShotConnection);
        else
            connect(page, &QWebEnginePage::contentsSizeChanged, loadingView, &QWidget::hide,
                    Qt::SingleShotConnection);
        connect(page, &QWebEnginePage::loadFinished, loadingView, &QWidget::hide,
                Qt::SingleShotConnection);
        // The fresh page's own widget, which takes the keyboard focus inside the view, replaces
        // the last page's only once the page starts loading; in a window that is active by then
        // nothing else hands it the focus, and the page would show no caret and take no key.
        connect(
            page, &QWebEnginePage::loadStarted, view,
            [this] {
                if (isActiveWindow())
                    view->setFocus();
            },
            Qt::SingleShotConnection);
    });
    // Shown once the load has started: the provider's request then runs while the window maps
    // (about 10 ms), and the engine reports nothing of the load before this returns.
    show();
    parent.attachShown(this);
    keepInsideScreenOnceFramed(this);
    raise();
    activation.activateShown(activationToken);
    view->setFocus();
}

void AuthWindow::endSignIn()
{
    // The person reads why the sign-in failed before the window goes: they close it.
    const bool showsFailure = failureView->isVisible();
    if (!showsFailure)
        hide();
    services.signIn->close();
    replacePage(services.state->profiles->runProfile());
    activation.cancel();
    parent.release(this);
    // Every sign-in gets a new native window, as after a close. A window that is hidden and
    // shown again can come back under XWayland looking focused while the X input focus stays
    // on no window, so that every key is lost; a new window is mapped and focused as such.
    QWindow *native = windowHandle();
    if (native != nullptr && !showsFailure)
        native->destroy();
    services.state->profiles->keepStoredDataPrivate();
}

void AuthWindow::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // The signal tells of the main frame alone: a failed sub-resource or frame stays the page's
    // business.
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // A silent sign-in's page ends it by itself (watchSilentSignIn), and shows nothing.
    if (silent)
        return;
    const std::optional<LoadFailureKind> kind = loadFailureKind(info.errorCode());
    if (!kind.has_value())
        return;
    const LoadFailure failure{*kind, info.url().host().toStdString(),
                              netErrorName(info.errorString().toStdString(), info.errorCode())};
    // The engine's error page stays beneath the view; a failure after the sign-in ended (its
    // time limit, say) shows nothing.
    if (endSignInWithLoadFailure(*services.state, failure))
        failureView->showFailure(failure);
}

void AuthWindow::onPopupCreated(AuthPage *popup)
{
    auto *window = new PopupWindow(popup, this, zoom.factor());
    connect(popup, &AuthPage::popupCreated, this, &AuthWindow::onPopupCreated);
    services.signIn->adopt(window, PageWindow::Popup);
    window->showOver(this);
}

bool AuthWindow::event(QEvent *event)
{
    // The native window goes at each sign-in's end and with the compositor's close, and a
    // repaint that reaches the window without one crashes Qt's Wayland backing store (seen: a
    // SIGSEGV in its resize, from the repaint of this window after the compositor closed it).
    // There is nothing to paint on then; the new native window's first expose paints it whole.
    if (event->type() == QEvent::UpdateRequest && windowHandle() != nullptr
        && windowHandle()->handle() == nullptr)
        return true;
    return QMainWindow::event(event);
}

void AuthWindow::closeEvent(QCloseEvent *event)
{
    {
        std::lock_guard<std::mutex> lock(services.state->mutex);
        services.state->completeNavigationFromWindow(false, std::string(), "user_cancelled");
    }
    QMainWindow::closeEvent(event);
}

void warmSignInWindow(const PageServices &services)
{
    signInWindow(services)->warmUp();
}

void openSignInWindow(const PageServices &services, const SignInPage &page)
{
    beginWindowSignIn(*services.state, page.number, page.redirectUri, page.silent);
    signInWindow(services)->beginSignIn(page);
}

void hideSignInWindow(HelperState *state)
{
    if (state->window != nullptr)
        state->window->endSignIn();
}
