// SPDX-License-Identifier: MIT
#include "WebEngineView.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

// Shows pages in a Qt WebEngine view and lets page scripts call back into the application.
// setScriptObject injects an object whose methods navigate to an address under kCallScheme; the
// page class catches that navigation, checks the method name against m_methods and runs m_call.
// load starts the page and a single-shot timer together, and the page's loadFinished signal stops
// the timer and picks the delegate callback.
class WebEngineView::Page : public QWebEnginePage {
public:
    explicit Page(WebEngineView& owner) : QWebEnginePage(owner.m_view), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // The path carries the method name: kCallScheme with path "open" runs m_call("open") if
        // "open" is listed. Unlisted names are refused as well, so the shown page stays in place.
        if (url.scheme() == QLatin1String(kCallScheme)) {
            const QString method = url.path();
            if (m_owner.m_call && m_owner.m_methods.contains(method))
                m_owner.m_call(method);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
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
    QObject::connect(&m_timeout, &QTimer::timeout, m_view,
                     [this] { m_page->triggerAction(QWebEnginePage::Stop); });
    QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this](bool ok) { loadFinished(ok); });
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
    m_timeout.start(timeoutSeconds * 1000);
    m_page->load(url);
}

QUrl WebEngineView::url() const {
    return m_page->requestedUrl();
}

void WebEngineView::runScript(const QString& script) {
    m_page->runJavaScript(script);
}

void WebEngineView::setScriptObject(const QString& name, const QStringList& methods,
                                    std::function<void(const QString&)> call) {
    m_methods = methods;
    m_call = std::move(call);
    // For name "setup" and method "open" this builds window.setup = {open: function() {...},};.
    // Both go in unquoted, so they must be plain script identifiers.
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
    // insert adds beside a script of the same name, so without this a second call would leave two
    // definitions for later pages.
    for (const QWebEngineScript& old : m_page->scripts().find(name))
        m_page->scripts().remove(old);
    m_page->scripts().insert(script);
    // The page shown now gets it too.
    m_page->runJavaScript(source);
}

void WebEngineView::loadFinished(bool ok) {
    // Stopped first, so that a timer left over from this load cannot stop a page later on.
    m_timeout.stop();
    if (ok) {
        if (m_delegate.didFinishLoad)
            m_delegate.didFinishLoad(this, m_page->url());
    } else if (m_delegate.didFailLoad) {
        m_delegate.didFailLoad(this);
    }
}
