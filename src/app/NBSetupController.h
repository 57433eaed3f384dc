// SPDX-License-Identifier: MIT
// The first-run setup pane: shows the local page "setup/setup.html" of the
// program's resources, then loads the news service's sign-up page in a second,
// hidden web view and shows it in place of the local page once it has
// loaded. The shown sign-up page may call showPrefs and loadPage of its
// "setupController" object, nothing else; its alerts become sheets with the
// page's text shown literally. When the sign-up page cannot be loaded (no
// network, 10 s time-out) the local page stays and runs its
// serverUnavailable().
//
// Threads: main thread. Owns its container and both web views; the
// preferences services and the alert presenter must outlive it.
#pragma once

#include "NBContentsController.h"
#include "WebView.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class AlertPresenter;
class NBPreferencesServices;

namespace platform {
class RunLoop;
class UserDefaults;
} // namespace platform

class NBSetupController : public NBContentsController {
public:
    // The setting holding the sign-up page's address, a format whose "%@" is
    // replaced by the escaped hardware address.
    static constexpr const char* kSignupURLKey = "NBSignupURL";
    static constexpr const char* kDefaultSignupURL = "https://signup.example.com/nimbrel/?hw=%@";
    static constexpr int kPageSize[2] = {480, 640};

    NBSetupController(WebViewFactory makeWebView, NBPreferencesServices* preferences, AlertPresenter& alerts,
                      platform::RunLoop& loop, platform::UserDefaults& defaults);
    ~NBSetupController() override;

    QWidget* view() override { return m_parentView; }
    void focusList() override {}
    QWidget* footerView() override { return nullptr; }

    // (Re)loads the sign-up page in the hidden view.
    void loadPage();
    // Opens the preferences on the Servers pane, adding a server when there is none.
    void showPrefs();
    // Puts the loaded sign-up view in place of the shown one.
    void swapInLoadingView();

    WebView* webView() const { return m_webView; }
    WebView* loadingWebView() const {
        return m_loadingWebView.get() ? m_loadingWebView.get() : m_loadingShown;
    }
    QUrl signupURL() const;

    // Six bytes as "xx:xx:xx:xx:xx:xx" in lowercase hex; "" for any other length.
    static QString hardwareAddressText(const QByteArray& address);
    // The address of the interface of the default route, else of the first
    // Ethernet interface that is up; empty when none has one.
    static QByteArray primaryHardwareAddress();

private:
    std::unique_ptr<WebView> makeView();
    void didFinishLoad(WebView* sender, const QUrl& url);
    void didFailLoad();
    void runAlert(const QString& message);

    WebViewFactory m_makeWebView;
    NBPreferencesServices* m_preferences;
    AlertPresenter& m_alerts;
    platform::RunLoop& m_loop;
    platform::UserDefaults& m_defaults;
    QPointer<QWidget> m_parentView;
    std::unique_ptr<WebView> m_shown;
    WebView* m_webView = nullptr;
    std::unique_ptr<WebView> m_loadingWebView;
    WebView* m_loadingShown = nullptr; // the loading view once it is the shown one
    std::shared_ptr<bool> m_alive;
};
