// SPDX-License-Identifier: MIT
// The web search panel with a scripted web view: the site pop-up, loading,
// which downloads are taken and what they queue, certificate errors and the
// trust granted for them, and the banner.
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBSearchDescriptionView.h"
#include "NBSearchHeaderView.h"
#include "SearchTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QProgressBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>

using namespace prefstest;

namespace {

// Plays the web engine's part against the search panel and checks what the panel does in return.
// The fixture's fakes record page loads, finds, alert sheets, errors and queued transfers, and the
// tests call the web view's delegate or the panel directly. Downloads follow a fixed path:
// decideDownload gives a file path or refuses, the test writes the bytes there, and
// downloadFinished with the same id makes the panel read, queue and delete them. Preferences a
// panel should start with are stored before makePanel.
std::string nzbWithFiles(int count) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        // The subject carries an escaped quoted file name; for a count of 3 the first one reads:
        // set [1/3] - "file1.bin" (1/1). Each file has a single segment, so it is complete by
        // itself.
        text += "<file poster=\"a@b.example\" date=\"1071674882\" subject=\"set [" + n + "/" +
                std::to_string(count) + "] - &quot;file" + n +
                ".bin&quot; (1/1)\"><groups><group>alt.binaries.test</group></groups>"
                "<segments><segment bytes=\"100\" number=\"1\">part" +
                n + "@example.test</segment></segments></file>\n";
    }
    return text + "</nzb>\n";
}

// Binary mode and the string's own length keep zero bytes and line ends exactly as given.
void writeFile(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << bytes;
}

// The error_code overload does not throw when the folder can't be opened, so a folder that does
// not exist gives an empty list too.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST_F(SearchFixture, SitePopupListsNamedSitesWithSeparatorAndEditItem) {
    // The middle entry has a url but no name and gets no place in the pop-up. That leaves Alpha,
    // Beta, the separator at index 2 and the edit item at 3, four in all.
    defaults.setObject(
        platform::Value(platform::ValueArray{
            site("Alpha", "https://alpha.example/search", "1"),
            platform::Value(platform::ValueDictionary{{"url", platform::Value("http://noname.example/")}}),
            site("Beta", "beta.example", "2")}),
        platform::NBPrefKeySearchSites);
    defaults.setObject(site("Beta", "beta.example", "2"), platform::NBPrefKeySelectedSearchSite);
    NBSearchController& search = makePanel();
    QComboBox* popup = search.sitePopupButton();
    ASSERT_EQ(popup->count(), 4);
    EXPECT_EQ(popup->itemText(0), "Alpha");
    EXPECT_EQ(popup->itemText(1), "Beta");
    EXPECT_EQ(popup->itemText(3), "Edit site list...");
    EXPECT_EQ(popup->currentIndex(), 1);
    // The host is what follows the scheme, in either case, up to the first slash. A port stays
    // with it, and an address without a scheme is accepted.
    EXPECT_EQ(NBSearchController::hostOfAddress("https://alpha.example/search"), "alpha.example");
    EXPECT_EQ(NBSearchController::hostOfAddress("HTTP://beta.example:8080"), "beta.example:8080");
    EXPECT_EQ(NBSearchController::hostOfAddress("gamma.example/x/y"), "gamma.example");
}

TEST_F(SearchFixture, NoSitesLeavesSeparatorSelected) {
    defaults.setObject(platform::Value(platform::ValueArray{}), platform::NBPrefKeySearchSites);
    NBSearchController& search = makePanel();
    // Only the separator and the edit item are left. The separator is the current one, so the edit
    // item does not look chosen.
    ASSERT_EQ(search.sitePopupButton()->count(), 2);
    EXPECT_EQ(search.sitePopupButton()->currentIndex(), 0);
    EXPECT_EQ(search.sitePopupButton()->itemText(1), "Edit site list...");
}

TEST_F(SearchFixture, ChoosingASiteStoresTheFirstOfThatNameAndLoadsIt) {
    defaults.setObject(platform::Value(platform::ValueArray{site("Same", "first.example", "1"),
                                                            site("Same", "https://second.example/", "2")}),
                       platform::NBPrefKeySearchSites);
    NBSearchController& search = makePanel();
    // Index 1 is the second "Same", but the site is looked up by its name, so the first entry is
    // stored and loaded and the pop-up goes back to index 0.
    search.serverPopupChanged(1);
    EXPECT_EQ(*defaults.dictionaryForKey(platform::NBPrefKeySelectedSearchSite),
              *site("Same", "first.example", "1").dictionary());
    ASSERT_EQ(web->loads.size(), 1u);
    EXPECT_EQ(web->loads[0], QUrl("http://first.example"));
    EXPECT_EQ(search.sitePopupButton()->currentIndex(), 0);
}

TEST_F(SearchFixture, EditItemOpensSearchPaneAndReselectsStoredSite) {
    defaults.setObject(
        platform::Value(platform::ValueArray{site("A", "a.example", "1"), site("B", "b.example", "2")}),
        platform::NBPrefKeySearchSites);
    defaults.setObject(site("B", "b.example", "2"), platform::NBPrefKeySelectedSearchSite);
    NBSearchController& search = makePanel();
    // Index 3 is the edit item, after A, B and the separator. Moving the index from code opens
    // nothing by itself: the recorded calls hold just one pair, the one from editServers.
    search.sitePopupButton()->setCurrentIndex(3);
    search.editServers();
    EXPECT_EQ(preferences.calls, (std::vector<std::string>{"window", "search"}));
    // The pop-up must not stay on the edit item, so it returns to B, the stored selection.
    EXPECT_EQ(search.sitePopupButton()->currentIndex(), 1);
}

TEST_F(SearchFixture, FirstFocusLoadsSelectedSiteUntilSomethingLoaded) {
    // Only the selected site is stored by this test, not a site list; focusing needs no more than
    // that to load it.
    defaults.setObject(site("A", "https://a.example/", "1"), platform::NBPrefKeySelectedSearchSite);
    NBSearchController& search = makePanel();
    search.focusList();
    search.focusList();
    EXPECT_EQ(web->loads.size(), 2u); // nothing finished loading yet
    // A finished load, not a started one, is what stops further focus calls from loading. The fake
    // never finishes by itself, so the test reports it.
    web->delegate.didFinishLoad(web, QUrl("https://a.example/"));
    search.focusList();
    EXPECT_EQ(web->loads.size(), 2u);
    EXPECT_TRUE(search.isLoaded());
}

TEST_F(SearchFixture, BackForwardFindAndHistory) {
    NBSearchController& search = makePanel();
    EXPECT_FALSE(search.backButton()->isEnabled());
    // The flag is set before the notice because the panel brings its buttons up to date when
    // historyChanged arrives.
    web->back = true;
    web->delegate.historyChanged(web);
    EXPECT_TRUE(search.backButton()->isEnabled());
    EXPECT_FALSE(search.forwardButton()->isEnabled());
    // Segment 0 is back and 1 is forward. The forward call reaches the web view although its
    // button is disabled, so the handler does not look at the button's state.
    search.backForwardButtonClicked(0);
    search.backForwardButtonClicked(1);
    EXPECT_EQ(web->history, (std::vector<std::string>{"back", "forward"}));
    search.setSearch("ubuntu");
    EXPECT_EQ(web->finds, std::vector<QString>{"ubuntu"});
    EXPECT_EQ(search.activeSearch(), "ubuntu");
}

TEST_F(SearchFixture, DownloadsTakenOnlyForNZBAndApplicationTypes) {
    NBSearchController& search = makePanel();
    // Name and address are the same for each case, so the content type alone decides. The
    // application types pass in either case of letters; of the text types here only text/nzb does,
    // and text/x-nzb is refused.
    struct Case {
        const char* type;
        bool taken;
    } cases[] = {{"application/x-nzb", true}, {"text/nzb", true},
                 {"text/x-nzb", false},       {"application/octet-stream", true},
                 {"APPLICATION/PDF", true},   {"text/plain", false},
                 {"image/png", false},        {"video/mp4", false},
                 {"text/html", false}};
    uint64_t id = 1;
    for (const Case& c : cases) {
        const auto path =
            search.decideDownload(WebView::Download{id++, QUrl("http://s.example/get"), c.type, "x.nzb"});
        EXPECT_EQ(path.has_value(), c.taken) << c.type;
    }
}

TEST_F(SearchFixture, DownloadNamesStayOneUnusedComponentOfTheCacheFolder) {
    NBSearchController& search = makePanel();
    // These names try to climb out of the folder, give an absolute path, are a bare parent
    // reference or empty, mix both kinds of slash, or repeat.
    const char* names[] = {"../../escape.nzb", "/etc/passwd", "..", "", "a/b\\c.nzb", "same.nzb", "same.nzb"};
    uint64_t id = 1;
    std::set<QString> seen;
    for (const char* name : names) {
        // The address ends in a slash, so it offers no file name to fall back on when the
        // suggested one is empty.
        const auto path = search.decideDownload(
            WebView::Download{id++, QUrl("http://s.example/dl/"), "application/x-nzb", name});
        ASSERT_TRUE(path) << name;
        const QFileInfo info(*path);
        // Both sides are made canonical so that a symbolic link in the temporary path does not
        // make equal folders look different.
        EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(),
                  QDir(QString::fromStdString(cacheFolder())).canonicalPath())
            << name;
        EXPECT_FALSE(info.fileName().isEmpty());
        EXPECT_NE(info.fileName(), "..");
        // The second same.nzb must get another path than the first, whose file exists by then;
        // otherwise one download would overwrite the other.
        EXPECT_TRUE(seen.insert(*path).second) << "reused " << path->toStdString();
        writeFile(*path, "x"); // the engine creates it
    }
    // A taken download stays registered until it is reported finished, so all seven are still
    // there and the spinner shows.
    EXPECT_EQ(search.pathsForDownloads().size(), std::size(names));
    // isVisibleTo tells whether the spinner would show along with its panel, so the panel need not
    // be on screen.
    EXPECT_TRUE(search.spinner()->isVisibleTo(search.view()));
}

TEST_F(SearchFixture, OneFileNZBQueuesAFileAndSeveralQueueAGroup) {
    NBSearchController& search = makePanel();
    const auto one =
        search.decideDownload(WebView::Download{1, QUrl("http://s/1"), "application/x-nzb", "one.nzb"});
    const auto three =
        search.decideDownload(WebView::Download{2, QUrl("http://s/3"), "application/x-nzb", "three.nzb"});
    ASSERT_TRUE(one && three);
    // The file has to be complete before downloadFinished, because that call reads it.
    writeFile(*one, nzbWithFiles(1));
    writeFile(*three, nzbWithFiles(3));
    search.downloadFinished(1, true, {});
    search.downloadFinished(2, true, {});
    ASSERT_EQ(transfers.queued.size(), 2u);
    // The queue follows the order of finishing. The two casts together show that a single file is
    // queued as itself and not wrapped in a group.
    EXPECT_TRUE(std::dynamic_pointer_cast<NBDownloadFile>(transfers.queued[0]));
    EXPECT_FALSE(std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[0]));
    auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[1]);
    ASSERT_TRUE(group);
    EXPECT_TRUE(app.errors.empty());
    EXPECT_TRUE(filesIn(cacheFolder()).empty()) << "read files are deleted";
    EXPECT_TRUE(search.pathsForDownloads().empty());
    EXPECT_FALSE(search.spinner()->isVisibleTo(search.view()));
}

TEST_F(SearchFixture, FilesThatAreNoNZBQueueNothingAreDeletedAndShown) {
    NBSearchController& search = makePanel();
    // The explicit length of 8 is needed because the literal contains zero bytes; without it the
    // string would end after three. The other bodies are a PDF, an NZB with no files, a web page
    // and XML that breaks off before its closing tag.
    const std::string bodies[] = {std::string("MZ\x90\0\3\0\0\0", 8) +
                                      "This program cannot be run in DOS mode",
                                  "%PDF-1.4\n1 0 obj\n", "<nzb></nzb>", "<html><body>not found</body></html>",
                                  "<?xml version=\"1.0\"?><nzb><file subject=\"x\"><groups></groups></file>"};
    uint64_t id = 1;
    for (const std::string& body : bodies) {
        // The type claims an NZB, so the download is taken and only the content can give it away
        // later.
        const auto path =
            search.decideDownload(WebView::Download{id, QUrl("http://s/x"), "application/x-nzb", "fake.nzb"});
        ASSERT_TRUE(path);
        writeFile(*path, body);
        // The id moves on only here, so that deciding and finishing use the same one.
        search.downloadFinished(id++, true, {});
    }
    EXPECT_TRUE(transfers.queued.empty());
    EXPECT_EQ(app.errors.size(), std::size(bodies));
    EXPECT_NE(app.errors.front().localizedDescription().find("is not an NZB file"), std::string::npos);
    EXPECT_TRUE(filesIn(cacheFolder()).empty());
}

TEST_F(SearchFixture, FailedDownloadIsShownAndItsFileDropped) {
    NBSearchController& search = makePanel();
    const auto path =
        search.decideDownload(WebView::Download{7, QUrl("http://s/x"), "application/x-nzb", "a.nzb"});
    ASSERT_TRUE(path);
    writeFile(*path, "<?xml");
    // The engine's message becomes the recovery suggestion of the error, and the partial file is
    // removed without being queued.
    search.downloadFinished(7, false, "Network error");
    ASSERT_EQ(app.errors.size(), 1u);
    EXPECT_EQ(app.errors[0].localizedRecoverySuggestion(), "Network error");
    EXPECT_FALSE(QFile::exists(*path));
    EXPECT_TRUE(transfers.queued.empty());
    search.downloadFinished(7, true, {}); // unknown by now: nothing happens
    EXPECT_EQ(app.errors.size(), 1u);
}

TEST_F(SearchFixture, CertificateTrustHoldsForThatHostAndCertificateOnly) {
    NBSearchController& search = makePanel();
    WebView::CertificateError error{QUrl("https://nzb.example/search?q=a"),
                                    WebView::CertificateProblem::UnknownRoot,
                                    QByteArray(32, '\x11'),
                                    "nzb.example",
                                    "Nobody",
                                    "bad"};
    // False refuses the connection at once, while the question is still open. That is why Continue
    // has to load the address again.
    EXPECT_FALSE(web->delegate.certificateError(web, error));
    ASSERT_EQ(alerts.openSheetCount(), 1u);
    EXPECT_TRUE(search.isShowingSecurityPanel());
    const AlertRequest& shown = alerts.shown().back().request;
    EXPECT_EQ(shown.messageText, "Nimbrel can't verify the identity of the website \"nzb.example\".");
    EXPECT_NE(shown.informativeText.indexOf("unknown authority"), -1);
    // The fingerprint is shown as hex pairs joined by colons, so 32 bytes of 0x11 give a run of
    // 11:11:11.
    EXPECT_NE(shown.informativeText.indexOf("11:11:11"), -1);
    EXPECT_EQ(shown.defaultButton, "Continue");
    EXPECT_EQ(shown.alternateButton, "Cancel");
    // A second error while the sheet is open is only logged.
    EXPECT_FALSE(web->delegate.certificateError(web, error));
    EXPECT_EQ(alerts.openSheetCount(), 1u);
    ASSERT_TRUE(alerts.answerSheet(AlertPresenter::DefaultReturn));
    EXPECT_FALSE(search.isShowingSecurityPanel());
    ASSERT_EQ(web->loads.size(), 1u);
    EXPECT_EQ(web->loads[0], error.url);
    // The reload is let through; another certificate or host is asked again.
    EXPECT_TRUE(web->delegate.certificateError(web, error));
    WebView::CertificateError otherKey = error;
    otherKey.fingerprint = QByteArray(32, '\x22');
    // The host is the same but the fingerprint differs, so the earlier consent does not cover it.
    // Answering the sheet proves one was opened, and also closes it so that the next error can
    // ask.
    EXPECT_FALSE(web->delegate.certificateError(web, otherKey));
    ASSERT_TRUE(alerts.answerSheet(AlertPresenter::AlternateReturn));
    WebView::CertificateError otherHost = error;
    otherHost.url = QUrl("https://other.example/");
    EXPECT_FALSE(web->delegate.certificateError(web, otherHost));
    ASSERT_TRUE(alerts.answerSheet(AlertPresenter::AlternateReturn));
    EXPECT_EQ(web->loads.size(), 1u) << "Cancel loads nothing";
    // A new panel (a new run) trusts nothing.
    makePanel();
    // The new panel uses the same preferences as the old one, so a refusal here shows that consent
    // is not kept in them.
    EXPECT_FALSE(web->delegate.certificateError(web, error));
}

TEST_F(SearchFixture, CertificateProblemsChooseTheirTextsAndOthersAreOnlyLogged) {
    makePanel();
    struct Case {
        WebView::CertificateProblem problem;
        const char* words;
    } cases[] = {{WebView::CertificateProblem::Expired, "has expired"},
                 {WebView::CertificateProblem::NotYetValid, "not valid yet"},
                 {WebView::CertificateProblem::Untrusted, "not trusted"},
                 {WebView::CertificateProblem::UnknownRoot, "unknown authority"}};
    for (const Case& c : cases) {
        // The texts that come with the error are left empty, so the h.example looked for below can
        // only come from the address.
        EXPECT_FALSE(web->delegate.certificateError(
            web, WebView::CertificateError{
                     QUrl("https://h.example/"), c.problem, QByteArray(32, 'a'), {}, {}, {}}));
        ASSERT_EQ(alerts.openSheetCount(), 1u);
        EXPECT_NE(alerts.shown().back().request.informativeText.indexOf(c.words), -1) << c.words;
        EXPECT_NE(alerts.shown().back().request.informativeText.indexOf("h.example"), -1);
        // Closing the sheet lets the next case open its own; an error that arrives while one is
        // open gets none.
        alerts.answerSheet(AlertPresenter::AlternateReturn);
    }
    // The four cases above are already in the list, so the test compares counts rather than
    // expecting none.
    const size_t before = alerts.shown().size();
    EXPECT_FALSE(
        web->delegate.certificateError(web, WebView::CertificateError{QUrl("https://h.example/"),
                                                                      WebView::CertificateProblem::Other,
                                                                      QByteArray(32, 'a'),
                                                                      {},
                                                                      {},
                                                                      "revoked"}));
    EXPECT_EQ(alerts.shown().size(), before);
}

TEST_F(SearchFixture, AddressesWithoutSchemeLoadOverHTTP) {
    NBSearchController& search = makePanel();
    search.loadAddress("nzb.example/search");
    search.loadAddress("HTTPS://secure.example/");
    search.loadAddress("http://plain.example/");
    ASSERT_EQ(web->loads.size(), 3u);
    EXPECT_EQ(web->loads[0], QUrl("http://nzb.example/search"));
    EXPECT_EQ(web->loads[1], QUrl("HTTPS://secure.example/"));
    EXPECT_EQ(web->loads[2], QUrl("http://plain.example/"));
}

TEST_F(SearchFixture, UserStyleSheetFromTheSupportFolder) {
    // The folder is made first because opening a file for writing does not create it, and both
    // steps precede makePanel because the new panel hands the style sheet to its web view.
    QDir().mkpath(QString::fromStdString(supportFolder()));
    writeFile(QString::fromStdString(supportFolder() + "/searchStyle.css"), "body { background: #ffe; }");
    NBSearchController& search = makePanel();
    EXPECT_EQ(web->styleSheet, "body { background: #ffe; }");
    EXPECT_EQ(search.userStyleSheet(), web->styleSheet);
}

TEST_F(SearchFixture, BannerClosesForGoodAfterItsAnimation) {
    NBSearchController& search = makePanel();
    ASSERT_TRUE(search.descriptionView());
    // The height is kept in a variable because the banner is gone by the time of the last checks.
    const int bannerHeight = search.descriptionView()->height();
    EXPECT_GT(bannerHeight, 24);
    EXPECT_EQ(search.webView()->widget()->y(), NBSearchHeaderView::kHeight + bannerHeight);
    EXPECT_DOUBLE_EQ(search.hideDescriptionView(true), 5.0);
    // Half of the 5 seconds, so about half the banner's height is left above the web view; the
    // tolerance of 2 allows for rounding.
    advance(2.5);
    ASSERT_TRUE(search.descriptionView()) << "still sliding";
    EXPECT_NEAR(search.webView()->widget()->y(), NBSearchHeaderView::kHeight + bannerHeight / 2, 2);
    // The preference changes only when the animation ends, so it still says to show the banner
    // here.
    EXPECT_TRUE(defaults.boolForKey(platform::NBPrefKeyShowSearchDescription));
    // 2.5 and 2.6 add up to 5.1 seconds, just past the end.
    advance(2.6);
    EXPECT_FALSE(search.descriptionView());
    EXPECT_FALSE(defaults.boolForKey(platform::NBPrefKeyShowSearchDescription));
    EXPECT_EQ(search.webView()->widget()->y(), NBSearchHeaderView::kHeight);
    // The web view takes over the banner's space and fills the 600 high panel below the header.
    EXPECT_EQ(search.webView()->widget()->height(), 600 - NBSearchHeaderView::kHeight);
    makePanel();
    EXPECT_FALSE(panel->descriptionView());
}

TEST_F(SearchFixture, BannerCloseBoxClickCloses) {
    NBSearchController& search = makePanel();
    NBSearchDescriptionView* banner = search.descriptionView();
    ASSERT_TRUE(banner);
    const QPoint inside = banner->closeBoxRect().center();
    // This press is outside the close box. One second is longer than a close by click takes, so a
    // wrongly started one would be noticed.
    QMouseEvent miss(QEvent::MouseButtonPress, QPointF(20, 5), QPointF(20, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(banner, &miss);
    advance(1);
    EXPECT_TRUE(search.descriptionView());
    QMouseEvent hit(QEvent::MouseButtonPress, QPointF(inside), QPointF(inside), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(banner, &hit);
    // A click closes the banner within 0.3 seconds, unlike the 5 seconds of
    // hideDescriptionView(true).
    advance(0.3);
    EXPECT_FALSE(search.descriptionView());
}
