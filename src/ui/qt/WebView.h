// SPDX-License-Identifier: MIT
// A web view as the setup pane and the web search panel use it: load a page
// (with a time-out), run a script, hand the page an object of which only
// named methods can be called, go back and forward, find text, and report
// loads, history changes, the page's alerts, downloads and server
// certificate errors to a delegate that decides what happens. The
// application uses WebEngineView; unit tests use a fake. Main thread only;
// the owner of the view owns its widget.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

class WebView {
public:
    // A resource the page could not show, offered for download.
    struct Download {
        uint64_t id = 0;
        QUrl url;
        QString mimeType;
        // The server's name for it, as given (not yet a safe file name).
        QString suggestedFileName;
    };

    // What was wrong with a server's certificate.
    enum class CertificateProblem { Expired, NotYetValid, Untrusted, UnknownRoot, Other };

    struct CertificateError {
        QUrl url;
        CertificateProblem problem = CertificateProblem::Other;
        // SHA-256 of the server's own (first) certificate; empty when none came.
        QByteArray fingerprint;
        // Subject and issuer of that certificate, for the user.
        QString subject;
        QString issuer;
        QString description;
    };

    struct Delegate {
        std::function<void(WebView* view, const QUrl& url)> didFinishLoad;
        std::function<void(WebView* view)> didFailLoad;
        // A script alert; the text is plain text.
        std::function<void(WebView* view, const QString& message)> runAlert;
        std::function<void(WebView* view)> didStartLoad;
        // canGoBack() or canGoForward() may have changed.
        std::function<void(WebView* view)> historyChanged;
        // The path to save the download to, or none to refuse it. Unset: refused.
        std::function<std::optional<QString>(WebView* view, const Download& download)> decideDownload;
        // An accepted download ended; on failure `error` says why.
        std::function<void(WebView* view, uint64_t id, bool ok, const QString& error)> downloadFinished;
        // true lets the load go on with that certificate. Unset: refused.
        std::function<bool(WebView* view, const CertificateError& error)> certificateError;
    };

    virtual ~WebView() = default;

    virtual QWidget* widget() = 0;
    virtual void setDelegate(Delegate delegate) = 0;
    // Starts loading; a load that has not finished after timeoutSeconds
    // fails (0: no time limit).
    virtual void load(const QUrl& url, int timeoutSeconds, bool ignoreCache) = 0;
    // The address of the page shown (or being loaded).
    virtual QUrl url() const = 0;
    virtual void runScript(const QString& script) = 0;
    // Puts an object under `name` in the page's window; calling one of
    // `methods` on it calls `call` with the method's name. Any other method
    // is missing in the page.
    virtual void setScriptObject(const QString& name, const QStringList& methods,
                                 std::function<void(const QString& method)> call) = 0;

    // History and finding, for views that browse (the setup pane needs none).
    virtual bool canGoBack() const { return false; }
    virtual bool canGoForward() const { return false; }
    virtual void goBack() {}
    virtual void goForward() {}
    // Finds the text forward from the selection, ignoring case, wrapping around.
    virtual void findText(const QString&) {}
    // A style sheet applied to every page after the page's own.
    virtual void setUserStyleSheet(const QString&) {}
};

using WebViewFactory = std::function<std::unique_ptr<WebView>()>;
