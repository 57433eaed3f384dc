// SPDX-License-Identifier: MIT
#include "NBSearchController.h"

#include "AlertPresenter.h"
#include "AppFolders.h"
#include "FavIconManager.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBDownloadFile.h"
#include "NBFileNZB.h"
#include "NBPreferencesServices.h"
#include "NBSearchDescriptionView.h"
#include "NBSearchHeaderView.h"
#include "NBServer.h"
#include "NBTransfersServices.h"
#include "NotificationCenter.h"
#include "PAR2File.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCShowInBrowserButton.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace {

// Runs a search panel: a web view under a header with navigation buttons, a pop-up of search sites
// and a browser button. Choosing a site stores it in the defaults and loads its page, while
// changes of the site list or of an icon rebuild the pop-up. A download from a page is first given
// a path in the cache folder and remembered by its id; when it ends, the file is parsed as an NZB,
// deleted and handed to the transfers pane. Certificate problems are put to the user in a sheet,
// and an accepted certificate makes the page load again. Page loads and open downloads together
// drive one spinner.
const platform::LocalizedStrings::Registration kTexts{
    {"CertificateExpiredAlertText",
     "The certificate for \"%1\" has expired. The site may not be the one it claims to be, and what you send "
     "it could be read by others."},
    {"CertificateNotYetValidAlertText",
     "The certificate for \"%1\" is not valid yet. The site may not be the one it claims to be, and what you "
     "send it could be read by others."},
    {"CertificateUntrustedAlertText",
     "The certificate for \"%1\" was not issued for this site or is not trusted. The site may not be the one "
     "it claims to be, and what you send it could be read by others."},
    {"CertificateUnknownRootAlertText", "The certificate for \"%1\" was signed by an unknown authority. The "
                                        "site may not be the one it claims to "
                                        "be, and what you send it could be read by others."},
};

QString text(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Untrusted and any value not listed here share the general text; certificateError() turns Other
// away before a text is needed.
const char* certificateTextKey(WebView::CertificateProblem problem) {
    switch (problem) {
    case WebView::CertificateProblem::Expired:
        return "CertificateExpiredAlertText";
    case WebView::CertificateProblem::NotYetValid:
        return "CertificateNotYetValidAlertText";
    case WebView::CertificateProblem::UnknownRoot:
        return "CertificateUnknownRootAlertText";
    default:
        return "CertificateUntrustedAlertText";
    }
}

// A missing key and a value that is not a string both give an empty string. A caller that must
// tell them from a stored empty one has to look at the value itself, as buildServersPopup() does
// for the name.
QString siteString(const platform::Value& site, const char* key) {
    const platform::Value* value = site.find(key);
    return value && value->string() ? QString::fromStdString(*value->string()) : QString();
}

} // namespace

// The panel's view: lays its parts out again when its size changes.
class NBSearchController::ViewHost : public QWidget {
public:
    explicit ViewHost(NBSearchController& owner) : m_owner(owner) {}

protected:
    // The parts are placed by hand, so without this the header, the banner and the page would keep
    // their old sizes.
    void resizeEvent(QResizeEvent*) override { m_owner.layoutView(); }

private:
    NBSearchController& m_owner;
};

// Builds the widgets first, then the web view with its delegate, and calls awakeFromNib() last,
// because that fills the pop-up and lays out parts which must exist by then.
NBSearchController::NBSearchController(Context context) : m_context(std::move(context)) {
    m_view = new ViewHost(*this);
    m_view->setObjectName(QStringLiteral("searchPanel"));
    m_headerView = new NBSearchHeaderView(m_view);
    auto* header = new QHBoxLayout(m_headerView);
    header->setContentsMargins(8, 3, 8, 4);
    header->setSpacing(4);
    m_backButton = new QToolButton;
    m_backButton->setObjectName(QStringLiteral("searchBack"));
    m_backButton->setArrowType(Qt::LeftArrow);
    m_backButton->setToolTip(QStringLiteral("Back"));
    m_forwardButton = new QToolButton;
    m_forwardButton->setObjectName(QStringLiteral("searchForward"));
    m_forwardButton->setArrowType(Qt::RightArrow);
    m_forwardButton->setToolTip(QStringLiteral("Forward"));
    // Both stay disabled until historyChanged() reports somewhere to go.
    m_backButton->setEnabled(false);
    m_forwardButton->setEnabled(false);
    // The view is the context object of these connections, so they end when the view is deleted.
    QObject::connect(m_backButton, &QToolButton::clicked, m_view, [this] { backForwardButtonClicked(0); });
    QObject::connect(m_forwardButton, &QToolButton::clicked, m_view, [this] { backForwardButtonClicked(1); });
    m_sitePopupButton = new QComboBox;
    m_sitePopupButton->setObjectName(QStringLiteral("searchSites"));
    m_sitePopupButton->setMinimumWidth(200);
    m_sitePopupButton->setIconSize(QSize(16, 16));
    QObject::connect(m_sitePopupButton, &QComboBox::activated, m_view, [this](int index) {
        // The role after UserRole marks the entry that opens the preferences; the sites do not set
        // it, and an unset value reads as false. UserRole itself holds a site's address.
        if (m_sitePopupButton->itemData(index, Qt::UserRole + 1).toBool())
            editServers();
        else
            serverPopupChanged(index);
    });
    m_spinner = new QProgressBar;
    m_spinner->setObjectName(QStringLiteral("searchSpinner"));
    // An empty range makes the bar show a running indicator in place of a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(48, 10);
    m_spinner->setVisible(false);
    m_showInBrowserPopupButton = new ZCShowInBrowserButton;
    m_showInBrowserPopupButton->setObjectName(QStringLiteral("searchShowInBrowser"));
    m_showInBrowserPopupButton->setAction([this] { showInBrowserPopupChanged(); });
    m_showInBrowserPopupButton->buildBrowsersMenu();
    // A browser without a theme icon still gets a picture.
    if (m_showInBrowserPopupButton->icon().isNull())
        m_showInBrowserPopupButton->setIcon(QIcon(QPixmap::fromImage(siteGlobeImage())));
    header->addWidget(m_backButton);
    header->addWidget(m_forwardButton);
    header->addSpacing(6);
    header->addWidget(m_sitePopupButton);
    header->addStretch(1);
    header->addWidget(m_spinner);
    header->addWidget(m_showInBrowserPopupButton);

    m_webView = m_context.makeWebView();
    // The widget becomes a child of the panel for display, but the web view object goes on owning
    // it; the destructor has to undo this.
    m_webView->widget()->setParent(m_view);
    WebView::Delegate delegate;
    delegate.didStartLoad = [this](WebView*) {
        m_pageLoading = true;
        updateSpinner();
    };
    delegate.didFinishLoad = [this](WebView*, const QUrl&) {
        m_loaded = true;
        m_pageLoading = false;
        updateSpinner();
    };
    // m_loaded is left alone here, so if no page has finished yet, the next focusList() tries the
    // remembered site again.
    delegate.didFailLoad = [this](WebView* view) {
        m_pageLoading = false;
        updateSpinner();
        platform::log("The page " + view->url().toString().toStdString() + " did not load");
    };
    delegate.historyChanged = [this](WebView*) { historyChanged(); };
    delegate.decideDownload = [this](WebView*, const WebView::Download& download) {
        return decideDownload(download);
    };
    delegate.downloadFinished = [this](WebView*, uint64_t id, bool ok, const QString& error) {
        downloadFinished(id, ok, error);
    };
    delegate.certificateError = [this](WebView*, const WebView::CertificateError& error) {
        return certificateError(error);
    };
    // Set before awakeFromNib(), so the callbacks are in place before any page can be asked for.
    m_webView->setDelegate(std::move(delegate));
    awakeFromNib();
}

QWidget* NBSearchController::view() {
    return m_view;
}

// The timer and the observers capture this object, so they are stopped before anything they use
// goes away. The web view follows, and the panel with its remaining children comes last.
NBSearchController::~NBSearchController() {
    if (m_hideTimer)
        m_hideTimer->invalidate();
    m_sitesObserver = {};
    m_iconObserver = {};
    // The web view deletes its own widget once it has no parent.
    m_webView->widget()->setParent(nullptr);
    m_webView.reset();
    delete m_view;
}

void NBSearchController::awakeFromNib() {
    // The banner exists only while its setting is on. Everywhere else a null m_descriptionView
    // means that there is none.
    if (m_context.defaults.boolForKey(platform::NBPrefKeyShowSearchDescription)) {
        m_descriptionView = new NBSearchDescriptionView(m_view);
        m_descriptionView->setCloseAction([this](bool shift) { hideDescriptionView(shift); });
    }
    m_sitesObserver = m_context.defaults.observeKey(
        platform::NBPrefKeySearchSites,
        [this](const std::string&, const platform::Value&, const platform::Value&) { buildServersPopup(); });
    // buildServersPopup() asks for missing icons and shows a globe in the meantime; this
    // notification rebuilds the pop-up once an icon has come in.
    m_iconObserver = platform::NotificationCenter::defaultCenter().addObserver(
        FavIconUpdatedNotification, &m_context.favIcons,
        [this](const platform::Notification&) { buildServersPopup(); });
    // An optional style sheet of the user's for the sites' pages.
    if (!m_context.applicationSupportFolder.empty()) {
        QString folder = QString::fromStdString(m_context.applicationSupportFolder);
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        QFile css(folder + QStringLiteral("searchStyle.css"));
        if (css.open(QIODevice::ReadOnly)) {
            // Reads at most 1 MiB; whatever follows in a longer file is ignored. Without the file
            // the pages keep their own look.
            m_userStyleSheet = QString::fromUtf8(css.read(1024 * 1024));
            m_webView->setUserStyleSheet(m_userStyleSheet);
        }
    }
    buildServersPopup();
    layoutView();
}

// Cuts off a leading http or https scheme, in any case, and everything from the first slash on. A
// port stays part of the result, and an address without a scheme is taken to begin with the host.
QString NBSearchController::hostOfAddress(const QString& address) {
    QString host = address;
    if (host.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive))
        host = host.mid(7);
    else if (host.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        host = host.mid(8);
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    return slash < 0 ? host : host.left(slash);
}

QImage NBSearchController::siteGlobeImage() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // 32 pixels at a ratio of 2 make a picture of 16 by 16 units, the icon size of the site
    // pop-up. The coordinates below are in those units.
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF globe(1.5, 1.5, 13, 13);
    p.setBrush(QColor(120, 160, 210));
    p.setPen(QPen(QColor(50, 80, 130), 1));
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(240, 245, 255), 0.8));
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    p.drawLine(QPointF(3, 4.8), QPointF(13, 4.8));
    p.drawLine(QPointF(3, 11.2), QPointF(13, 11.2));
    return image;
}

// Rebuilds the whole pop-up from the defaults and then selects the remembered site. It runs at the
// start, after each change of the site list, when an icon arrives and when a site is chosen.
void NBSearchController::buildServersPopup() {
    // Clearing and refilling moves the current index several times; nobody should take that for a
    // choice.
    QSignalBlocker blocker(m_sitePopupButton);
    m_sitePopupButton->clear();
    const std::optional<platform::ValueDictionary> selected =
        m_context.defaults.dictionaryForKey(platform::NBPrefKeySelectedSearchSite);
    int remembered = -1;
    if (std::optional<platform::ValueArray> sites =
            m_context.defaults.arrayForKey(platform::NBPrefKeySearchSites)) {
        for (const platform::Value& site : *sites) {
            const QString name = siteString(site, platform::NBPrefKeySearchSiteName);
            const platform::Value* nameValue = site.find(platform::NBPrefKeySearchSiteName);
            // A site without a name in string form is left out, so positions in the pop-up can
            // differ from those in the stored list.
            if (!nameValue || !nameValue->string())
                continue;
            const QString url = siteString(site, platform::NBPrefKeySearchSiteURL);
            const QString host = hostOfAddress(url);
            QImage image = m_context.favIcons.imageForHost(host);
            if (image.isNull()) {
                // An empty host has no icon to fetch and simply keeps the globe.
                if (!host.isEmpty())
                    m_context.favIcons.fetchIconForHost(host);
                image = siteGlobeImage();
            }
            m_sitePopupButton->addItem(QIcon(QPixmap::fromImage(image)), name, url);
            // The whole dictionary is compared, not just the name, so a site edited since it was
            // chosen no longer counts as the remembered one. Of several equal entries the first
            // wins.
            if (remembered < 0 && selected && site.dictionary() && *site.dictionary() == *selected)
                remembered = m_sitePopupButton->count() - 1;
        }
    }
    m_sitePopupButton->insertSeparator(m_sitePopupButton->count());
    m_sitePopupButton->addItem(QStringLiteral("Edit site list..."));
    m_sitePopupButton->setItemData(m_sitePopupButton->count() - 1, true, Qt::UserRole + 1);
    m_sitePopupButton->setCurrentIndex(remembered >= 0 ? remembered : 0);
}

// Looks the site up again by its title, because the pop-up's index need not be the index in the
// stored list. The first match is remembered in full and loaded.
void NBSearchController::serverPopupChanged(int index) {
    const QString title = m_sitePopupButton->itemText(index);
    if (std::optional<platform::ValueArray> sites =
            m_context.defaults.arrayForKey(platform::NBPrefKeySearchSites)) {
        for (const platform::Value& site : *sites) {
            const platform::Value* name = site.find(platform::NBPrefKeySearchSiteName);
            if (!name || !name->string() || QString::fromStdString(*name->string()) != title ||
                !site.dictionary())
                continue;
            m_context.defaults.setObject(site, platform::NBPrefKeySelectedSearchSite);
            // The first of several sites of that name is the one shown.
            buildServersPopup();
            loadAddress(siteString(site, platform::NBPrefKeySearchSiteURL));
            return;
        }
    }
    // Reached when no stored site bears the chosen title, for instance when the list is gone: the
    // old choice is then forgotten and nothing is loaded.
    m_context.defaults.removeObjectForKey(platform::NBPrefKeySelectedSearchSite);
}

void NBSearchController::editServers() {
    if (NBPreferencesServices* preferences = m_context.app.preferencesServices()) {
        preferences->showWindow();
        preferences->showSearchPane();
    }
    QString name;
    if (auto selected = m_context.defaults.dictionaryForKey(platform::NBPrefKeySelectedSearchSite))
        name = siteString(platform::Value(*selected), platform::NBPrefKeySearchSiteName);
    // The user's click left the pop-up on the "Edit site list..." entry. It goes back to the
    // remembered site, found by name, or else to the first entry.
    const int index = name.isEmpty() ? -1 : m_sitePopupButton->findText(name);
    QSignalBlocker blocker(m_sitePopupButton);
    m_sitePopupButton->setCurrentIndex(index >= 0 ? index : 0);
}

// An address without a scheme gets http in front. The test ignores case, but the address is loaded
// as it was written.
void NBSearchController::loadAddress(const QString& address) {
    QString full = address;
    const QString lower = address.toLower();
    if (!lower.startsWith(QStringLiteral("http://")) && !lower.startsWith(QStringLiteral("https://")))
        full.prepend(QStringLiteral("http://"));
    m_webView->load(QUrl(full), 0, false);
}

void NBSearchController::focusList() {
    m_webView->widget()->setFocus(Qt::OtherFocusReason);
    // The first page is loaded only when the pane gets the focus, not when it is built. Once a
    // page has finished, focusing leaves it as it is.
    if (m_loaded)
        return;
    if (auto selected = m_context.defaults.dictionaryForKey(platform::NBPrefKeySelectedSearchSite)) {
        const QString url = siteString(platform::Value(*selected), platform::NBPrefKeySearchSiteURL);
        if (!url.isEmpty())
            loadAddress(url);
    }
}

void NBSearchController::setSearch(const std::string& search) {
    NBContentsController::setSearch(search);
    m_webView->findText(QString::fromStdString(search));
}

// Segment 0 is back; any other value is forward.
void NBSearchController::backForwardButtonClicked(int segment) {
    if (segment == 0)
        m_webView->goBack();
    else
        m_webView->goForward();
}

void NBSearchController::historyChanged() {
    m_backButton->setEnabled(m_webView->canGoBack());
    m_forwardButton->setEnabled(m_webView->canGoForward());
}

void NBSearchController::showInBrowserPopupChanged() {
    m_showInBrowserPopupButton->showURLInSelectedBrowser(m_webView->url());
}

// Stacks the parts from the top: the header at its own height, the banner if there is one, and the
// page in the rest. With a header of 30 and a banner of 60 in a panel of 400, the page starts at
// 90 and is 310 high.
void NBSearchController::layoutView() {
    const int width = m_view->width();
    const int height = m_view->height();
    const int headerHeight = m_headerView->height();
    m_headerView->setGeometry(0, 0, width, headerHeight);
    int top = headerHeight;
    if (m_descriptionView) {
        const int bannerHeight = int(m_descriptionView->heightForFrameWidth(width));
        m_descriptionView->setGeometry(0, top, width, bannerHeight);
        top += bannerHeight;
    }
    // A panel lower than its header and banner gives the page a height of 0, not a negative one.
    m_webView->widget()->setGeometry(0, top, width, std::max(0, height - top));
}

// Starts the slide and answers its length in seconds, or 0 without a banner. With shift it takes 5
// seconds, otherwise a quarter of one. A second call during the slide does not restart it but
// answers the length of the running one.
double NBSearchController::hideDescriptionView(bool shift) {
    if (!m_descriptionView)
        return 0;
    if (m_hiding)
        return m_hiding->duration;
    m_hiding =
        HideAnimation{platform::RunLoop::main().now(), shift ? 5.0 : 0.25, m_descriptionView->height()};
    // The banner moves up behind the header, so the header has to be in front of it.
    m_headerView->raise();
    stepHideAnimation();
    // The first step may already have finished the slide and cleared m_hiding, hence the test.
    return m_hiding ? m_hiding->duration : 0;
}

void NBSearchController::stepHideAnimation() {
    // The banner slides up under the header while the page grows; the run
    // loop's clock drives it, so tests can step it.
    platform::RunLoop& loop = platform::RunLoop::main();
    // Computed from the time passed, not from a count of steps, so late timers make the motion
    // coarser but not longer. The cap at 1 keeps a late last step from overshooting.
    const double progress = std::min(1.0, (loop.now() - m_hiding->start) / m_hiding->duration);
    const int headerHeight = m_headerView->height();
    const int bannerHeight = m_hiding->bannerHeight;
    // The height still visible. For a banner of 80, halfway through, it is 40: the banner's top
    // lies 40 above the header's lower edge, and the page starts 40 below that edge.
    const int shown = int(std::lround(bannerHeight * (1.0 - progress)));
    m_descriptionView->setGeometry(0, headerHeight - (bannerHeight - shown), m_view->width(), bannerHeight);
    m_webView->widget()->setGeometry(0, headerHeight + shown, m_view->width(),
                                     std::max(0, m_view->height() - headerHeight - shown));
    if (progress < 1.0) {
        // Each timer fires once and the step sets up the next, so the chain ends by itself when
        // the slide is over.
        m_hideTimer = loop.scheduledTimer(1.0 / 60, false, [this](platform::Timer&) { stepHideAnimation(); });
        return;
    }
    m_hideTimer.reset();
    // The state is cleared before layoutView(), which then finds no banner and gives the page all
    // the space under the header. The setting is turned off as well, so the banner is not built
    // again next time.
    m_hiding.reset();
    delete m_descriptionView;
    m_descriptionView = nullptr;
    m_context.defaults.setBool(false, platform::NBPrefKeyShowSearchDescription);
    layoutView();
}

void NBSearchController::updateSpinner() {
    // One indicator for both kinds of work: it stays on after the page has loaded while a download
    // is still in the map. Every change of either must therefore be followed by this call.
    m_spinner->setVisible(m_pageLoading || !m_pathsForDownloads.empty());
}

// Answers the path to save to, or nullopt to refuse. Nothing is recorded for a refused download.
std::optional<QString> NBSearchController::decideDownload(const WebView::Download& download) {
    const QString type = download.mimeType.toLower();
    // Accepts any type that ends in "/nzb" and any application type: "text/nzb" and
    // "application/x-nzb" pass, "text/html" is refused and logged.
    if (!type.endsWith(QStringLiteral("/nzb")) && !type.startsWith(QStringLiteral("application/"))) {
        platform::log("Refused a download of type " + type.toStdString() + " from " +
                      download.url.toString().toStdString());
        return std::nullopt;
    }
    QString name = download.suggestedFileName;
    // The name comes from the suggestion, then from the last part of the address, then from a
    // fixed default, so it is never empty.
    if (name.isEmpty())
        name = download.url.fileName();
    if (name.isEmpty())
        name = QStringLiteral("download.nzb");
    // The name becomes one component that names no file yet.
    const std::optional<std::string> path =
        util::AppFolders::verifyPath(m_context.cacheFolder, name.toStdString(), true);
    if (!path) {
        m_context.app.handleError(
            platform::Error::nimbrelError(-1, platform::localizedString("The download could not be saved."),
                                          "The folder " + m_context.cacheFolder + " could not be created."));
        return std::nullopt;
    }
    const QString destination = QString::fromStdString(*path);
    // downloadFinished() gets only the id, so this entry is its one way to the file. It also keeps
    // the spinner on.
    m_pathsForDownloads[download.id] = destination;
    updateSpinner();
    return destination;
}

// Ends what decideDownload() began. The entry is dropped first in every case, and each way out
// from there removes the file, so the cache folder does not fill up.
void NBSearchController::downloadFinished(uint64_t id, bool ok, const QString& error) {
    auto it = m_pathsForDownloads.find(id);
    // An id that was refused, or was already dealt with, has no entry.
    if (it == m_pathsForDownloads.end())
        return;
    // A copy, since erasing the entry would destroy the string it holds.
    const QString path = it->second;
    m_pathsForDownloads.erase(it);
    updateSpinner();
    const QString name = QFileInfo(path).fileName();
    if (!ok) {
        // A failed download may have left part of the file behind.
        QFile::remove(path);
        m_context.app.handleError(platform::Error::nimbrelError(
            -1, platform::localizedString("The download failed."), error.toStdString()));
        return;
    }
    // The size is checked before parsing, so an oversized file is never read; one of exactly
    // kMaxNZBBytes still passes.
    if (QFileInfo(path).size() > kMaxNZBBytes) {
        QFile::remove(path);
        showNotNZB(name, platform::localizedString("The file is too large for an NZB file."));
        return;
    }
    NBServer* server = m_context.app.server();
    std::string reason;
    // The lookup gives the parser the newsgroups the server knows. Without a server it answers an
    // empty pointer for every name, and the file is parsed all the same.
    NBRef<NBFileGroup> group = NBFileNZB::fileGroupWithNZBAtPath(
        path.toStdString(), server, reason, [server](const std::string& name) {
            return server ? server->newsgroupNamed(name) : std::shared_ptr<NBNewsgroup>();
        });
    // The group has been read by now, so the file is no longer needed, whether or not the parsing
    // succeeded.
    QFile::remove(path);
    const std::vector<NBRef<NBFile>> files = group ? group->files() : std::vector<NBRef<NBFile>>();
    // No group and a group without files are treated alike; the parser's reason goes into the
    // message.
    if (files.empty()) {
        showNotNZB(name, reason);
        return;
    }
    std::shared_ptr<NBTransferObject> item = NBFileNZB::downloadItem(
        *group, [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>()); });
    if (NBTransfersServices* transfers = m_context.app.transfersServices())
        transfers->downloadItems({item}, std::nullopt, false);
    else
        platform::log("An NZB file was read, but there is no transfers pane to queue it in");
}

void NBSearchController::showNotNZB(const QString& name, const std::string& reason) {
    std::string description =
        "\"" + name.toStdString() + "\" " + platform::localizedString("is not an NZB file.");
    m_context.app.handleError(platform::Error::nimbrelError(-1, description, reason));
}

// Answers true only for a pair of host and fingerprint the user has accepted before. A sheet
// cannot answer in time, so a new problem is refused at once, and the page is loaded again if the
// user chooses to continue.
bool NBSearchController::certificateError(const WebView::CertificateError& error) {
    const QString host = error.url.host();
    if (!error.fingerprint.isEmpty() && m_trustedCertificates.count({host, error.fingerprint}))
        return true;
    // These are refused with no more than a log entry. The second condition keeps a page that
    // raises several errors from stacking sheets.
    if (error.problem == WebView::CertificateProblem::Other || m_showingSecurityPanel) {
        platform::log(error.description.toStdString());
        return false;
    }
    AlertRequest request;
    request.messageText =
        QStringLiteral("Nimbrel can't verify the identity of the website \"%1\".").arg(host);
    request.informativeText = text(certificateTextKey(error.problem)).arg(host);
    // Adds the certificate's details when there is a fingerprint to show. The three values are
    // filled in by one call, so a percent sign in a subject or an issuer is not taken for a
    // placeholder.
    if (!error.fingerprint.isEmpty())
        request.informativeText +=
            QStringLiteral("\n\n%1\n%2\nSHA-256: %3")
                .arg(error.subject.isEmpty() ? host : error.subject,
                     error.issuer.isEmpty() ? QString() : QStringLiteral("Issued by ") + error.issuer,
                     QString::fromLatin1(error.fingerprint.toHex(':')));
    request.defaultButton = QStringLiteral("Continue");
    request.alternateButton = QStringLiteral("Cancel");
    // Set before the sheet opens, so that it already holds for any error arriving meanwhile and
    // the handler's reset always comes after it.
    m_showingSecurityPanel = true;
    // The error is captured by value, because the reference belongs to a call that has returned
    // when the user answers.
    m_context.alerts.beginSheet(m_context.app.window(), request,
                                [this, error](int returnCode) { didEndCertificateSheet(returnCode, error); });
    return false;
}

void NBSearchController::didEndCertificateSheet(int returnCode, const WebView::CertificateError& error) {
    // Cleared for every answer, or no later problem would be asked about.
    m_showingSecurityPanel = false;
    if (returnCode != AlertPresenter::DefaultReturn)
        return;
    // The entry must be there before the page is loaded again, since certificateError() looks for
    // it then. Because the fingerprint is part of it, another certificate for the same host is
    // asked about anew.
    if (!error.fingerprint.isEmpty())
        m_trustedCertificates.insert({error.url.host(), error.fingerprint});
    loadAddress(error.url.toString());
}
