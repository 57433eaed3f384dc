// SPDX-License-Identifier: MIT
// What the web search panel's tests share: a transfers pane that keeps what
// is queued, a preferences window that records which pane was asked for, a
// web view that records what it was told to do and lets the test play the
// page's part, and a panel over the preferences fixture.
#pragma once

#include "FavIconManager.h"
#include "NBAppPrefKeys.h"
#include "NBPreferencesServices.h"
#include "NBSearchController.h"
#include "NBTransferObject.h"
#include "NullTransfersServices.h"
#include "PrefsTestSupport.h"

#include <QTextBrowser>

namespace prefstest {

// These doubles let a test drive the search panel without a network or a real transfers list.
// SearchFixture points the app at the recorders in SetUp, and makePanel hands the panel a factory
// whose view the panel owns while the fixture keeps a plain pointer to it. Calls from the panel
// end up in vectors that the test reads back, and the test answers as the page by calling the
// view's delegate. The panel is destroyed before the base fixture is torn down.
class RecordingTransfers : public NullTransfersServices {
public:
    std::vector<std::shared_ptr<NBTransferObject>> queued;
    int queueCalls = 0;

    // The expectations are not fatal, so the items are still recorded when one fails. One call
    // with three items gives queueCalls 1 and queued size 3, which tells a single batch from three
    // calls.
    void downloadItems(const std::vector<std::shared_ptr<NBTransferObject>>& items,
                       const std::optional<std::string>& folder, bool next) override {
        EXPECT_FALSE(folder.has_value());
        EXPECT_FALSE(next);
        ++queueCalls;
        queued.insert(queued.end(), items.begin(), items.end());
    }
};

class RecordingPreferences : public NBPreferencesServices {
public:
    // Kept in call order, so a test can check that the window was shown before or after a pane was
    // chosen.
    std::vector<std::string> calls;
    void showWindow() override { calls.push_back("window"); }
    void showServersPane() override { calls.push_back("servers"); }
    void showServersAddingIfNeeded() override {}
    void showRulesPane() override {}
    void showSearchPane() override { calls.push_back("search"); }
    void commitChanges() override {}
    void addKillRuleForAddress(const std::string&) override {}
};

// Records loads and finds; the test calls the delegate as the page would.
class ScriptedWebView : public WebView {
public:
    ScriptedWebView() : m_browser(new QTextBrowser) {}
    // A Qt parent deletes its children, so the browser is deleted here just when no layout or
    // window has adopted it. The parent is read through the pointer, so the browser must still
    // exist at this point.
    ~ScriptedWebView() override {
        if (!m_browser->parent())
            delete m_browser;
    }
    QWidget* widget() override { return m_browser; }
    void setDelegate(Delegate delegate) override { this->delegate = std::move(delegate); }
    // Nothing is fetched and no delegate is called: the load stays pending until the test reports
    // progress itself. The address is kept apart from the list so that url() answers with the
    // latest one.
    void load(const QUrl& url, int, bool) override {
        loads.push_back(url);
        m_url = url;
    }
    QUrl url() const override { return m_url; }
    void runScript(const QString&) override {}
    void setScriptObject(const QString&, const QStringList&, std::function<void(const QString&)>) override {}
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    // Going back or forward is just noted; url() and the two flags stay as they were until the
    // test changes them.
    void goBack() override { history.push_back("back"); }
    void goForward() override { history.push_back("forward"); }
    void findText(const QString& text) override { finds.push_back(text); }
    void setUserStyleSheet(const QString& css) override { styleSheet = css; }

    Delegate delegate;
    std::vector<QUrl> loads;
    std::vector<QString> finds;
    std::vector<std::string> history;
    QString styleSheet;
    bool back = false;
    bool forward = false;

private:
    QTextBrowser* m_browser;
    QUrl m_url;
};

inline platform::Value site(const std::string& name, const std::string& url, const std::string& uuid) {
    return platform::Value(
        platform::ValueDictionary{{platform::NBPrefKeySearchSiteName, platform::Value(name)},
                                  {platform::NBPrefKeySearchSiteURL, platform::Value(url)},
                                  {"uuid", platform::Value(uuid)}});
}

struct SearchFixture : PrefsFixture {
    RecordingTransfers transfers;
    RecordingPreferences preferences;
    std::unique_ptr<FavIconManager> favIcons;
    // Not owned. It is null until the panel calls its factory, and must not be used once the panel
    // is gone.
    ScriptedWebView* web = nullptr;
    std::unique_ptr<NBSearchController> panel;

    void SetUp() override {
        PrefsFixture::SetUp();
        app.transfers = &transfers;
        app.preferences = &preferences;
        favIcons = std::make_unique<FavIconManager>(QString::fromStdString(folder.file("icons")));
        defaults.registerDefaults({{platform::NBPrefKeyShowSearchDescription, platform::Value(true)}});
    }
    void TearDown() override {
        // The panel was built over the app, defaults and alerts of the base fixture, so it goes
        // while they are still set up.
        panel.reset();
        PrefsFixture::TearDown();
    }
    std::string cacheFolder() const { return folder.file("cache"); }
    std::string supportFolder() const { return folder.file("support"); }
    NBSearchController& makePanel() {
        panel = std::make_unique<NBSearchController>(
            NBSearchController::Context{app, defaults, alerts,
                                        [this] {
                                            // The plain pointer is taken before the move, since
                                            // the moved unique_ptr is left null.
                                            auto view = std::make_unique<ScriptedWebView>();
                                            web = view.get();
                                            return std::unique_ptr<WebView>(std::move(view));
                                        },
                                        *favIcons, cacheFolder(), supportFolder()});
        panel->view()->resize(900, 600);
        return *panel;
    }
};

} // namespace prefstest
