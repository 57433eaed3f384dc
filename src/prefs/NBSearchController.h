// SPDX-License-Identifier: MIT
// The web search panel: a content pane of the main window showing an NZB
// search site (picked from a pop-up of the "NBSearchSites" sites, each with
// its favicon) in a web view, under a header with back/forward, the site
// pop-up, a spinner and the show-in-browser button, and an explanation
// banner until the user closes it for good.
//
// Downloads: only types ending in "/nzb" or beginning with "application/"
// are downloaded, into the cache folder under the suggested name made one
// safe, unused path component; the file is read with the NZB reader, deleted,
// and its files queued through the transfers services (one file as a file,
// more as a group). A file that is no NZB (or over kMaxNZBBytes) queues
// nothing and is reported in the main window's error sheet.
//
// Certificate errors (expired, not yet valid, untrusted, unknown root) are
// shown in a sheet; Continue trusts that certificate (by SHA-256 of the
// server's certificate) for that host until the program quits and loads
// the page again; a second error while the sheet is open is only logged.
//
// Main thread only. The context's references outlive the pane.
#pragma once

#include "NBContentsController.h"
#include "ObserverToken.h"
#include "WebView.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

class AlertPresenter;
class FavIconManager;
class NBApplicationServices;
class NBSearchDescriptionView;
class NBSearchHeaderView;
class QComboBox;
class QProgressBar;
class QToolButton;
class QWidget;
class ZCShowInBrowserButton;

namespace platform {
class Timer;
class UserDefaults;
} // namespace platform

class NBSearchController : public NBContentsController {
public:
    static constexpr int64_t kMaxNZBBytes = 64 * 1024 * 1024;

    struct Context {
        NBApplicationServices& app;
        platform::UserDefaults& defaults;
        AlertPresenter& alerts;
        WebViewFactory makeWebView;
        FavIconManager& favIcons;
        // Where downloads are kept until read (created when missing).
        std::string cacheFolder;
        // Where an optional "searchStyle.css" is looked for.
        std::string applicationSupportFolder;
    };

    explicit NBSearchController(Context context);
    ~NBSearchController() override;

    QWidget* view() override;
    void focusList() override;
    QWidget* footerView() override { return nullptr; }
    void setSearch(const std::string& search) override;

    void buildServersPopup();
    // The site item at `index` of the pop-up was chosen.
    void serverPopupChanged(int index);
    void editServers();
    void loadAddress(const QString& address);
    void backForwardButtonClicked(int segment);
    void showInBrowserPopupChanged();
    void layoutView();
    // Closes the banner for good; answers the animation's length in seconds.
    double hideDescriptionView(bool shift);

    // The web view's delegate.
    std::optional<QString> decideDownload(const WebView::Download& download);
    void downloadFinished(uint64_t id, bool ok, const QString& error);
    bool certificateError(const WebView::CertificateError& error);
    void didEndCertificateSheet(int returnCode, const WebView::CertificateError& error);

    // The host part of a site address: without "http://" or "https://", cut before the first '/'.
    static QString hostOfAddress(const QString& address);
    // The drawn stand-in for a site without an icon.
    static QImage siteGlobeImage();

    WebView* webView() const { return m_webView.get(); }
    QComboBox* sitePopupButton() const { return m_sitePopupButton; }
    QToolButton* backButton() const { return m_backButton; }
    QToolButton* forwardButton() const { return m_forwardButton; }
    QProgressBar* spinner() const { return m_spinner; }
    NBSearchHeaderView* headerView() const { return m_headerView; }
    NBSearchDescriptionView* descriptionView() const { return m_descriptionView; }
    bool isLoaded() const { return m_loaded; }
    bool isShowingSecurityPanel() const { return m_showingSecurityPanel; }
    const std::map<uint64_t, QString>& pathsForDownloads() const { return m_pathsForDownloads; }
    const QString& userStyleSheet() const { return m_userStyleSheet; }

private:
    class ViewHost;
    void awakeFromNib();
    void updateSpinner();
    void historyChanged();
    void showNotNZB(const QString& name, const std::string& reason);
    void stepHideAnimation();

    Context m_context;
    ViewHost* m_view;
    NBSearchHeaderView* m_headerView;
    std::unique_ptr<WebView> m_webView;
    QToolButton* m_backButton;
    QToolButton* m_forwardButton;
    QComboBox* m_sitePopupButton;
    QProgressBar* m_spinner;
    ZCShowInBrowserButton* m_showInBrowserPopupButton;
    NBSearchDescriptionView* m_descriptionView = nullptr;
    std::map<uint64_t, QString> m_pathsForDownloads;
    bool m_loaded = false;
    bool m_showingSecurityPanel = false;
    bool m_pageLoading = false;
    // Certificates the user trusted in this run: host and SHA-256.
    std::set<std::pair<QString, QByteArray>> m_trustedCertificates;
    QString m_userStyleSheet;
    // The banner's closing animation, on the main run loop's clock.
    struct HideAnimation {
        double start = 0;
        double duration = 0;
        int bannerHeight = 0;
    };
    std::optional<HideAnimation> m_hiding;
    std::shared_ptr<platform::Timer> m_hideTimer;
    platform::ObserverToken m_sitesObserver;
    platform::ObserverToken m_iconObserver;
};
