// SPDX-License-Identifier: MIT
// A web view as the setup pane uses it: load a page (with a time-out), run a
// script, hand the page an object of which only named methods can be called,
// and report finished and failed loads and the page's alerts. The
// application uses WebEngineView; unit tests use a fake. Main thread only;
// the owner of the view owns its widget.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

class WebView {
public:
    struct Delegate {
        std::function<void(WebView* view, const QUrl& url)> didFinishLoad;
        std::function<void(WebView* view)> didFailLoad;
        // A script alert; the text is plain text.
        std::function<void(WebView* view, const QString& message)> runAlert;
    };

    virtual ~WebView() = default;

    virtual QWidget* widget() = 0;
    virtual void setDelegate(Delegate delegate) = 0;
    // Starts loading; a load that has not finished after timeoutSeconds fails.
    virtual void load(const QUrl& url, int timeoutSeconds, bool ignoreCache) = 0;
    // The address of the page shown (or being loaded).
    virtual QUrl url() const = 0;
    virtual void runScript(const QString& script) = 0;
    // Puts an object under `name` in the page's window; calling one of
    // `methods` on it calls `call` with the method's name. Any other method
    // is missing in the page.
    virtual void setScriptObject(const QString& name, const QStringList& methods,
                                 std::function<void(const QString& method)> call) = 0;
};

using WebViewFactory = std::function<std::unique_ptr<WebView>()>;
