// SPDX-License-Identifier: MIT
#include "WebEngineView.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

// Runs a web page in a QWebEngineView and passes its events to the delegate. load() starts the
// timer and the page; the page's signals come back through the connections made in the
// constructor, and loadFinished() ends the timer and reports the result. Calls from the page
// travel as navigations to a scheme of their own, which Page catches and turns into m_call. The
// script object and the user style are scripts kept in the page's collection, so later pages get
// them too.
constexpr const char* kUserStyleScript = "nimbrel-user-style";

WebView::CertificateError certificateErrorOf(const QWebEngineCertificateError& error) {
    WebView::CertificateError result;
    result.url = error.url();
    result.description = error.description();
    const QList<QSslCertificate> chain = error.certificateChain();
    if (!chain.isEmpty()) {
        const QSslCertificate& leaf = chain.front();
        result.fingerprint = leaf.digest(QCryptographicHash::Sha256);
        result.subject = leaf.subjectDisplayName();
        result.issuer = leaf.issuerDisplayName();
    }
    switch (error.type()) {
    case QWebEngineCertificateError::CertificateDateInvalid:
        // One error type covers both ends of the validity period, so the start date tells them
        // apart: a start still to come means not yet valid; anything else, a missing certificate
        // included, means expired.
        if (!chain.isEmpty() && chain.front().effectiveDate() > QDateTime::currentDateTimeUtc())
            result.problem = WebView::CertificateProblem::NotYetValid;
        else
            result.problem = WebView::CertificateProblem::Expired;
        break;
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
        result.problem = WebView::CertificateProblem::UnknownRoot;
        break;
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
        result.problem = WebView::CertificateProblem::Untrusted;
        break;
    default:
        result.problem = WebView::CertificateProblem::Other;
        break;
    }
    return result;
}

} // namespace

// Overrides what QWebEnginePage offers only as virtual methods: navigation requests and script
// alerts.
class WebEngineView::Page : public QWebEnginePage {
public:
    explicit Page(WebEngineView& owner) : QWebEnginePage(owner.m_view), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // A script object's method navigates to the call scheme with its name as the path. The
        // name is looked up in m_methods because a page can write such an address itself. Refusing
        // the navigation leaves the page where it is.
        if (url.scheme() == QLatin1String(kCallScheme)) {
            const QString method = url.path();
            if (m_owner.m_call && m_owner.m_methods.contains(method))
                m_owner.m_call(method);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
    // Replaces Qt's own message box; without a runAlert handler the alert is dropped.
    void javaScriptAlert(const QUrl&, const QString& message) override {
        if (m_owner.m_delegate.runAlert)
            m_owner.m_delegate.runAlert(&m_owner, message);
    }

private:
    WebEngineView& m_owner;
};

WebEngineView::WebEngineView() : m_view(new QWebEngineView), m_page(new Page(*this)) {
    m_view->setPage(m_page);
    m_timeout.setSingleShot(true);
    // Stopping ends the load as a failed one, so a time-out reaches the delegate as didFailLoad.
    QObject::connect(&m_timeout, &QTimer::timeout, m_view,
                     [this] { m_page->triggerAction(QWebEnginePage::Stop); });
    QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this](bool ok) { loadFinished(ok); });
    QObject::connect(m_page, &QWebEnginePage::loadStarted, m_view, [this] {
        if (m_delegate.didStartLoad)
            m_delegate.didStartLoad(this);
    });
    QObject::connect(m_page, &QWebEnginePage::urlChanged, m_view, [this](const QUrl&) {
        if (m_delegate.historyChanged)
            m_delegate.historyChanged(this);
    });
    // A certificate error that is not accepted now is refused: the page
    // fails, and the delegate may load it again once the user trusts it.
    QObject::connect(m_page, &QWebEnginePage::certificateError, m_view,
                     [this](const QWebEngineCertificateError& error) {
                         // Accepting and rejecting change the object, and the signal hands out a
                         // const reference; the copy refers to the same error.
                         QWebEngineCertificateError copy = error;
                         const bool accept = error.isOverridable() && m_delegate.certificateError &&
                                             m_delegate.certificateError(this, certificateErrorOf(error));
                         if (accept)
                             copy.acceptCertificate();
                         else
                             copy.rejectCertificate();
                     });
    // Downloads arrive through the profile, which other views may share.
    QObject::connect(m_page->profile(), &QWebEngineProfile::downloadRequested, m_view,
                     [this](QWebEngineDownloadRequest* download) {
                         // Without this test a download from another view on the profile would be
                         // offered here as well.
                         if (download->page() == m_page)
                             downloadRequested(download);
                     });
}

WebEngineView::~WebEngineView() {
    m_timeout.stop();
    // The view goes with its parent when it has one; else it is ours.
    if (!m_view->parent())
        delete m_view;
}

QWidget* WebEngineView::widget() {
    return m_view;
}

void WebEngineView::load(const QUrl& url, int timeoutSeconds, bool ignoreCache) {
    if (ignoreCache)
        m_page->profile()->setHttpCacheType(QWebEngineProfile::NoCache);
    // start() restarts a running timer, so a new load gets its full time: 30 gives 30000 ms. Zero
    // ends any earlier limit.
    if (timeoutSeconds > 0)
        m_timeout.start(timeoutSeconds * 1000);
    else
        m_timeout.stop();
    m_page->load(url);
}

QUrl WebEngineView::url() const {
    // This is the address asked for, before redirects; didFinishLoad gets the one reached.
    return m_page->requestedUrl();
}

void WebEngineView::runScript(const QString& script) {
    m_page->runJavaScript(script);
}

// The name and the methods go into the source as they are, so they must be JavaScript identifiers.
// For "app" and "close" the source sets window.app to an object whose close() navigates to the
// call scheme with the path "close".
void WebEngineView::setScriptObject(const QString& name, const QStringList& methods,
                                    std::function<void(const QString&)> call) {
    m_methods = methods;
    m_call = std::move(call);
    QString source = QStringLiteral("window.%1 = {").arg(name);
    for (const QString& method : methods)
        source +=
            QStringLiteral("%1: function() { window.location.href = '%2:%1'; },").arg(method, kCallScheme);
    source += QStringLiteral("};");
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    // A script with this name from an earlier call would set the old methods again.
    for (const QWebEngineScript& old : m_page->scripts().find(name))
        m_page->scripts().remove(old);
    m_page->scripts().insert(script);
    // The page shown now gets it too.
    m_page->runJavaScript(source);
}

bool WebEngineView::canGoBack() const {
    return m_page->history()->canGoBack();
}

bool WebEngineView::canGoForward() const {
    return m_page->history()->canGoForward();
}

void WebEngineView::goBack() {
    m_page->triggerAction(QWebEnginePage::Back);
}

void WebEngineView::goForward() {
    m_page->triggerAction(QWebEnginePage::Forward);
}

void WebEngineView::findText(const QString& text) {
    // The page finds forward and wraps by itself; no flags means ignoring case.
    m_page->findText(text);
}

void WebEngineView::setUserStyleSheet(const QString& css) {
    for (const QWebEngineScript& old : m_page->scripts().find(QString::fromLatin1(kUserStyleScript)))
        m_page->scripts().remove(old);
    // The old script is gone by now, so an empty sheet simply ends the user style from the next
    // page on.
    if (css.isEmpty())
        return;
    // The text goes in as a JSON string, so nothing in it can end the script.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{css}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // QJsonDocument takes no bare string, so the text was put in an array and the brackets cut
    // off: ["a"] becomes "a".
    QWebEngineScript script;
    script.setName(QString::fromLatin1(kUserStyleScript));
    script.setSourceCode(
        QStringLiteral("(function() { var s = document.createElement('style'); s.textContent = "
                       "%1; (document.head || document.documentElement).appendChild(s); })();")
            .arg(literal));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    // Worlds share the document, so the style works while the script stays apart from the page's
    // own variables.
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    m_page->scripts().insert(script);
}

void WebEngineView::loadFinished(bool ok) {
    // Stopped before the delegate runs, which may start another load with its own limit.
    m_timeout.stop();
    if (m_delegate.historyChanged)
        m_delegate.historyChanged(this);
    if (ok) {
        if (m_delegate.didFinishLoad)
            m_delegate.didFinishLoad(this, m_page->url());
    } else if (m_delegate.didFailLoad) {
        m_delegate.didFailLoad(this);
    }
}

void WebEngineView::downloadRequested(QWebEngineDownloadRequest* download) {
    Download offered;
    offered.id = m_nextDownloadId++;
    offered.url = download->url();
    offered.mimeType = download->mimeType();
    offered.suggestedFileName = download->suggestedFileName();
    std::optional<QString> path;
    if (m_delegate.decideDownload)
        path = m_delegate.decideDownload(this, offered);
    // A missing handler and a refusal look the same here: no path, so the download is cancelled.
    if (!path) {
        download->cancel();
        return;
    }
    const QFileInfo destination(*path);
    // Qt takes directory and name separately, and both must be set before accept().
    download->setDownloadDirectory(destination.absolutePath());
    download->setDownloadFileName(destination.fileName());
    const uint64_t id = offered.id;
    // Connected before accept(), so the end can't be missed. Cancelled and interrupted downloads
    // finish too, but with ok false.
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, m_view, [this, download, id] {
        if (!download->isFinished())
            return;
        const bool ok = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
        if (m_delegate.downloadFinished)
            m_delegate.downloadFinished(this, id, ok, ok ? QString() : download->interruptReasonString());
    });
    download->accept();
}
