// SPDX-License-Identifier: MIT
// The WebView of the application, on Qt WebEngine. The page's script object
// is a small script injected into every page of the view, whose methods
// navigate to "nimbrel-call:<method>"; the view refuses such navigations and
// calls the owner instead, so a page can reach nothing but the listed
// methods. Downloads and certificate errors of this view's page go to the
// delegate, which accepts or refuses each. Main thread only.
#pragma once

#include "WebView.h"

#include <QTimer>

#include <map>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineView;

class WebEngineView : public WebView {
public:
    WebEngineView();
    ~WebEngineView() override;

    QWidget* widget() override;
    void setDelegate(Delegate delegate) override { m_delegate = std::move(delegate); }
    void load(const QUrl& url, int timeoutSeconds, bool ignoreCache) override;
    QUrl url() const override;
    void runScript(const QString& script) override;
    void setScriptObject(const QString& name, const QStringList& methods,
                         std::function<void(const QString& method)> call) override;

    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;
    void findText(const QString& text) override;
    void setUserStyleSheet(const QString& css) override;

    static constexpr const char* kCallScheme = "nimbrel-call";

private:
    class Page;
    void loadFinished(bool ok);
    void downloadRequested(QWebEngineDownloadRequest* download);

    QWebEngineView* m_view;
    Page* m_page;
    Delegate m_delegate;
    QTimer m_timeout;
    QStringList m_methods;
    std::function<void(const QString&)> m_call;
    uint64_t m_nextDownloadId = 1;
};
