// SPDX-License-Identifier: MIT
#include "NBSetupController.h"

#include "AlertPresenter.h"
#include "NBPreferencesServices.h"
#include "RunLoop.h"
#include "UserDefaults.h"

#include <QFile>
#include <QNetworkInterface>
#include <QTextStream>
#include <QVBoxLayout>

NBSetupController::NBSetupController(WebViewFactory makeWebView, NBPreferencesServices* preferences,
                                     AlertPresenter& alerts, platform::RunLoop& loop,
                                     platform::UserDefaults& defaults)
    : m_makeWebView(std::move(makeWebView)), m_preferences(preferences), m_alerts(alerts), m_loop(loop),
      m_defaults(defaults), m_alive(std::make_shared<bool>(true)) {
    m_shown = makeView();
    m_webView = m_shown.get();
    // Held through a QPointer, since a Qt parent may delete the container first; later uses test
    // it for that reason.
    m_parentView = new QWidget;
    m_parentView->setObjectName(QStringLiteral("setupPane"));
    m_parentView->resize(kPageSize[0], kPageSize[1]);
    auto* layout = new QVBoxLayout(m_parentView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_webView->widget());
    // Only the local page is loaded here. Its finishing, reported to didFinishLoad, is what starts
    // the sign-up page.
    m_webView->load(QUrl(QStringLiteral("qrc:/setup/setup.html")), 10, false);
}

NBSetupController::~NBSetupController() {
    *m_alive = false;
    // The container owns the shown view's widget; the views must not outlive it.
    if (m_parentView && m_webView)
        m_webView->widget()->setParent(nullptr);
    m_loadingWebView.reset();
    m_shown.reset();
    // Null when a parent has already deleted the container, and deleting null does nothing.
    delete m_parentView.data();
}

std::unique_ptr<WebView> NBSetupController::makeView() {
    std::unique_ptr<WebView> view = m_makeWebView();
    // The hidden view is in no layout yet, so it gets the page size here.
    view->widget()->resize(kPageSize[0], kPageSize[1]);
    WebView::Delegate delegate;
    // Both views report to the same handlers; didFinishLoad tells them apart by the sender.
    delegate.didFinishLoad = [this](WebView* sender, const QUrl& url) { didFinishLoad(sender, url); };
    delegate.didFailLoad = [this](WebView*) { didFailLoad(); };
    delegate.runAlert = [this](WebView*, const QString& message) { runAlert(message); };
    view->setDelegate(std::move(delegate));
    return view;
}

QString NBSetupController::hardwareAddressText(const QByteArray& address) {
    if (address.size() != 6)
        return QString();
    QStringList pairs;
    // The cast keeps bytes from 0x80 up from turning negative, and the width of 2 pads with a
    // zero: the bytes 0, 26, 43, 60, 77, 94 give "00:1a:2b:3c:4d:5e".
    for (char byte : address)
        pairs << QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'));
    return pairs.join(u':');
}

QByteArray NBSetupController::primaryHardwareAddress() {
    QString routeInterface;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly)) {
        QTextStream in(&routes);
        // Skips the heading line of the table. In the rows below, the first field is the interface
        // and the second the destination, which is all zeros for the default route.
        in.readLine();
        while (!in.atEnd()) {
            const QStringList fields = in.readLine().split(u'\t', Qt::SkipEmptyParts);
            if (fields.size() > 2 && fields[1] == QLatin1String("00000000")) {
                routeInterface = fields[0].trimmed();
                break;
            }
        }
    }
    auto bytes = [](const QNetworkInterface& interface) {
        return QByteArray::fromHex(interface.hardwareAddress().remove(u':').toLatin1());
    };
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces)
        if (!routeInterface.isEmpty() && interface.name() == routeInterface)
            return bytes(interface);
    // Reached when no default route was found or its interface is not in the list. Wi-Fi
    // interfaces have a type of their own and are not taken here.
    for (const QNetworkInterface& interface : interfaces)
        if (interface.type() == QNetworkInterface::Ethernet && (interface.flags() & QNetworkInterface::IsUp))
            return bytes(interface);
    return QByteArray();
}

QUrl NBSetupController::signupURL() const {
    QString format =
        QString::fromStdString(m_defaults.stringForKey(kSignupURLKey).value_or(kDefaultSignupURL));
    // Without a usable address this is empty, and "%@" is then replaced by nothing, leaving "hw="
    // without a value.
    const QString address = hardwareAddressText(primaryHardwareAddress());
    // Colons are allowed in a query and stay as they are.
    const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(address, ":"));
    return QUrl(format.replace(QStringLiteral("%@"), escaped));
}

void NBSetupController::loadPage() {
    // The first call creates the hidden view and later calls reuse it. After the swap
    // m_loadingShown is set, so no new view is made and the sign-up page reloads in the visible
    // one.
    if (!m_loadingWebView && !m_loadingShown)
        m_loadingWebView = makeView();
    loadingWebView()->load(signupURL(), 10, true);
}

void NBSetupController::showPrefs() {
    if (!m_preferences)
        return;
    m_preferences->showWindow();
    m_preferences->showServersAddingIfNeeded();
}

void NBSetupController::didFinishLoad(WebView* sender, const QUrl& url) {
    // Still true after the swap, when loadingWebView() is the shown view, so a reload also comes
    // through here and gets its script object again.
    if (sender == loadingWebView()) {
        std::weak_ptr<bool> alive = m_alive;
        // Put off to the run loop so that the views are not exchanged inside the web view's own
        // callback. The controller may be gone by then, hence the weak pointer.
        m_loop.performAfterDelay(0, [this, alive] {
            if (alive.lock())
                swapInLoadingView();
        });
        return;
    }
    if (url.scheme() == QLatin1String("qrc") || url.isLocalFile())
        loadPage();
}

void NBSetupController::swapInLoadingView() {
    // Skipped on a reload of the page already shown: there is nothing to exchange, only the script
    // object to set.
    if (m_loadingWebView) {
        QWidget* old = m_webView->widget();
        QWidget* next = m_loadingWebView->widget();
        next->setGeometry(old->geometry());
        // replaceWidget hands back the layout item of the old widget, and the caller has to delete
        // it; the widget itself is not deleted by this.
        delete m_parentView->layout()->replaceWidget(old, next);
        old->setParent(nullptr);
        // This destroys the local page's view, so its widget must have left the container before.
        // It also empties m_loadingWebView, whose part m_loadingShown takes over.
        m_shown = std::move(m_loadingWebView);
        m_webView = m_shown.get();
        m_loadingShown = m_webView;
        next->show();
    }
    m_webView->setScriptObject(QStringLiteral("setupController"),
                               {QStringLiteral("showPrefs"), QStringLiteral("loadPage")},
                               [this](const QString& method) {
                                   if (method == QLatin1String("showPrefs"))
                                       showPrefs();
                                   else if (method == QLatin1String("loadPage"))
                                       loadPage();
                               });
}

void NBSetupController::didFailLoad() {
    // Runs in the shown view whichever view failed; before the swap that is the local page.
    m_webView->runScript(QStringLiteral("serverUnavailable()"));
}

void NBSetupController::runAlert(const QString& message) {
    AlertRequest request;
    request.messageText = QStringLiteral("Sign-up could not be completed");
    request.informativeText = message;
    // The container may already be gone, and the sheet then has no window. Nothing depends on the
    // answer, so the handler is empty.
    m_alerts.beginSheet(m_parentView ? m_parentView->window() : nullptr, request, [](int) {});
}
