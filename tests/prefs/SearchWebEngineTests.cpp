// SPDX-License-Identifier: MIT
// The web search panel on the real web engine against loopback HTTP(S)
// servers: a page offering an NZB file, an executable and a file that claims
// to be NZB; only the NZB is queued. A self-signed HTTPS site asks first and
// loads once trusted. Writes search-panel.png.
#include "NBDownloadFileGroup.h"
#include "HTTPServer.h"
#include "SearchTestSupport.h"
#include "WebEngineView.h"

#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>

using namespace prefstest;

namespace {

// These tests write a small site into the fixture's folder, serve it from a loopback server and
// drive the search panel over it with a real WebEngineView. WebSearchFixture prepares the files,
// the routes and the stored site, and each test starts its own server and then makes the panel.
// Page loads, downloads and finds finish through the event loop, so each step is followed by a
// qWaitFor before its outcome is checked. Results are read from the recording transfers, the app's
// errors, the alerts and the server's hit counts.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string nzbOfThreeFiles() {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        text += "<file poster=\"poster@example.test\" date=\"1071674882\" subject=\"holiday [" + n +
                "/3] - &quot;holiday.part" + n +
                ".rar&quot; yEnc (1/1)\"><groups><group>alt.binaries.test</group></groups><segments>"
                "<segment bytes=\"5000\" number=\"1\">holiday" +
                n + "@example.test</segment></segments></file>\n";
    }
    return text + "</nzb>\n";
}

// The link ids nzb, exe and fake are what click() looks up. The group name stands in three cells,
// and the find test counts on exactly three matches, so a row added or removed here changes its
// expected results.
const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Loopback NZB Index</title>
<style>
body { font-family: 'DejaVu Sans', sans-serif; margin: 0; color: #222; }
header { background: #2d5a88; color: white; padding: 14px 20px; font-size: 20px; }
form { padding: 12px 20px; background: #eef2f6; border-bottom: 1px solid #ccd; }
input { font-size: 14px; padding: 4px; width: 320px; }
table { border-collapse: collapse; margin: 12px 20px; width: 820px; font-size: 13px; }
th, td { text-align: left; padding: 6px 8px; border-bottom: 1px solid #dde; }
th { background: #f4f6f8; }
a { color: #1a4f9c; }
</style></head><body>
<header>Loopback NZB Index</header>
<form><input value="holiday"> <button type="button">Search</button></form>
<table>
<tr><th>Release</th><th>Group</th><th>Size</th><th></th></tr>
<tr><td>holiday.part1-3.rar</td><td>alt.binaries.test</td><td>14.6 KB</td><td><a id="nzb" href="/get/holiday.nzb">NZB</a></td></tr>
<tr><td>setup.exe</td><td>alt.binaries.test</td><td>60 B</td><td><a id="exe" href="/get/setup.exe">Download</a></td></tr>
<tr><td>fake.nzb</td><td>alt.binaries.test</td><td>1 KB</td><td><a id="fake" href="/get/fake.nzb">NZB</a></td></tr>
</table></body></html>
)";

struct WebSearchFixture : SearchFixture {
    // Set when the fixture is constructed, before SetUp creates the folder. The member hides the
    // function prefstest::site inside this struct, which is why site_ calls that one by its full
    // name.
    std::string site = folder.file("site");

    void SetUp() override {
        SearchFixture::SetUp();
        std::filesystem::create_directories(site);
        writeText(site + "/index.html", kPage);
        writeText(site + "/holiday.nzb", nzbOfThreeFiles());
        // The length 12 is given because the literal holds zero bytes; without it the string would
        // end at the first one, after three bytes.
        writeText(site + "/setup.exe",
                  std::string("MZ\x90\0\3\0\0\0\4\0\0\0", 12) + "This program cannot be run");
        // The route for this file gives it the NZB name and type, so the content alone tells it
        // from the real one.
        writeText(site + "/fake.nzb", "<html><body>Please log in to download</body></html>");
    }
    // Each entry gives the path, the file in the site folder, the content type, and for downloads
    // the status and the Content-Disposition header. "attachment" makes the engine start a
    // download instead of showing the file. The list is returned by value, so a test can add its
    // own routes.
    std::vector<nbtest::HTTPServer::Route> routes() const {
        return {{"/", "index.html", "text/html; charset=utf-8"},
                {"/get/holiday.nzb", "holiday.nzb", "application/x-nzb", 200,
                 "attachment; filename=\"holiday.nzb\""},
                {"/get/setup.exe", "setup.exe", "application/x-msdownload", 200,
                 "attachment; filename=\"setup.exe\""},
                {"/get/fake.nzb", "fake.nzb", "application/x-nzb", 200, "attachment; filename=\"fake.nzb\""}};
    }
    // This factory does not set the fixture's web pointer, which stays null here; tests reach the
    // view through panel->webView().
    NBSearchController& makeWebPanel() {
        panel = std::make_unique<NBSearchController>(NBSearchController::Context{
            app, defaults, alerts, [] { return std::unique_ptr<WebView>(std::make_unique<WebEngineView>()); },
            *favIcons, cacheFolder(), supportFolder()});
        panel->view()->resize(900, 560);
        panel->view()->show();
        return *panel;
    }
    // Stores the same dictionary in the list of sites and as the selected one, with the same uuid
    // in both. The tests call it before the panel is made.
    void useSite(const std::string& url) {
        defaults.setObject(platform::Value(platform::ValueArray{site_("Loopback NZB Index", url)}),
                           platform::NBPrefKeySearchSites);
        defaults.setObject(site_("Loopback NZB Index", url), platform::NBPrefKeySelectedSearchSite);
    }
    static platform::Value site_(const std::string& name, const std::string& url) {
        return prefstest::site(name, url, "9A1D3C57-0000-4000-8000-000000000001");
    }
    // The script runs in the page and this returns without waiting for its effect, so the caller
    // has to wait for the outcome. The id goes into the script unescaped and must not contain a
    // quote.
    void click(const char* id) {
        panel->webView()->runScript(QStringLiteral("document.getElementById('%1').click();").arg(id));
    }
};

} // namespace

TEST_F(WebSearchFixture, OnlyTheNZBOfThePageIsQueued) {
    writeText(site + "/favicon.ico", "");
    {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(QColor(45, 90, 136));
        icon.save(QString::fromStdString(site + "/favicon.ico"), "ICO");
    }
    auto allRoutes = routes();
    // The shared routes have no icon, so this test adds one for the check on favIcons at its end.
    allRoutes.push_back({"/favicon.ico", "favicon.ico", "image/x-icon"});
    nbtest::HTTPServer server(site, allRoutes);
    // Port 0 means the server is not listening, and every later wait would run to its full
    // timeout.
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://" + server.host() + "/";
    useSite(url);
    NBSearchController& search = makeWebPanel();
    // No address is passed: focusing the list is what makes the panel load the selected site.
    search.focusList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.isLoaded(); }, 30000));
    EXPECT_EQ(server.hits("/"), 1);

    click("nzb");
    // qWaitFor keeps the event loop running, which the download needs in order to progress; a
    // plain sleep would stall it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transfers.queued.empty(); }, 30000));
    ASSERT_EQ(transfers.queued.size(), 1u);
    // The three files of the NZB arrive as one queued group, not as three items, hence the size of
    // 1 above.
    auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(transfers.queued[0]);
    ASSERT_TRUE(group);
    EXPECT_TRUE(app.errors.empty());

    click("exe");
    // Waits for the error and for the panel to drop its download path, so that the next click
    // starts with no download pending and the cache folder can be checked later.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.errors.size() == 1 && search.pathsForDownloads().empty(); }, 30000));
    EXPECT_NE(app.errors[0].localizedDescription().find("setup.exe"), std::string::npos);
    EXPECT_NE(app.errors[0].localizedDescription().find("is not an NZB file"), std::string::npos);

    click("fake");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.errors.size() == 2 && search.pathsForDownloads().empty(); }, 30000));
    EXPECT_NE(app.errors[1].localizedDescription().find("fake.nzb"), std::string::npos);
    // Both counts still stand at the values left by the first click, so neither refused file
    // reached the transfers, not even as an empty call.
    EXPECT_EQ(transfers.queued.size(), 1u);
    EXPECT_EQ(transfers.queueCalls, 1);
    // The file was requested once, so the refusal came after the download had begun and it was not
    // tried again.
    EXPECT_EQ(server.hits("/get/setup.exe"), 1);
    // Nothing is left in the cache folder.
    std::vector<std::string> left;
    // This iterator throws if the folder does not exist, so the check also needs the cache folder
    // to be there, not merely to hold nothing.
    for (const auto& entry : std::filesystem::directory_iterator(cacheFolder()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << (left.empty() ? "" : left[0]);

    // The site's icon reaches the pop-up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !favIcons->imageForHost(QString::fromStdString(server.host())).isNull(); }, 10000));
    EXPECT_EQ(search.sitePopupButton()->itemText(0), "Loopback NZB Index");
    QTest::qWait(300); // let the page paint before the picture
    const std::string png = screenshot(search.view(), "search-panel");
    EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());
}

TEST_F(WebSearchFixture, SelfSignedSiteAsksThenLoadsOnceTrusted) {
    const std::string cert = folder.file("cert.pem");
    const std::string key = folder.file("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                              "-keyout", QString::fromStdString(key), "-out", QString::fromStdString(cert)});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0);
    // Passing the certificate and key is what makes this server speak HTTPS; the other tests leave
    // them out.
    nbtest::HTTPServer server(site, routes(), cert, key);
    ASSERT_NE(server.port(), 0);
    const QString address = QString::fromStdString("https://" + server.host() + "/");
    NBSearchController& search = makeWebPanel();
    // Loads the address directly, so no site has to be stored first.
    search.loadAddress(address);
    // The load is held while the sheet is open, so the checks up to the answer see a stable state:
    // not loaded and no hit on the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.openSheetCount() == 1; }, 30000));
    EXPECT_FALSE(search.isLoaded());
    EXPECT_EQ(alerts.shown().back().request.messageText,
              "Nimbrel can't verify the identity of the website \"127.0.0.1\".");
    EXPECT_NE(alerts.shown().back().request.informativeText.indexOf("unknown authority"), -1);
    EXPECT_EQ(server.hits("/"), 0) << "no page before the user trusts it";
    ASSERT_TRUE(alerts.answerSheet(AlertPresenter::DefaultReturn));
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.isLoaded(); }, 30000));
    // One hit and still one alert: the answer let the held load go on, without a second question.
    EXPECT_EQ(server.hits("/"), 1);
    EXPECT_EQ(alerts.shown().size(), 1u);
}

// The toolbar's search text reaches the page's own find, ignoring case; the
// same text again steps to the next match and wraps after the last.
TEST_F(WebSearchFixture, TheToolbarSearchFindsInThePageAndStepsThroughTheMatches) {
    nbtest::HTTPServer server(site, routes());
    ASSERT_NE(server.port(), 0);
    useSite("http://" + server.host() + "/");
    NBSearchController& search = makeWebPanel();
    search.focusList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.isLoaded(); }, 30000));
    auto* view = qobject_cast<QWebEngineView*>(search.webView()->widget());
    ASSERT_NE(view, nullptr);
    std::vector<std::pair<int, int>> results;
    // Connected before the first search, so that no result is missed. The active match is counted
    // from 1.
    QObject::connect(view->page(), &QWebEnginePage::findTextFinished, view,
                     [&](const QWebEngineFindTextResult& result) {
                         results.emplace_back(result.activeMatch(), result.numberOfMatches());
                     });
    // Each round waits for its own result before searching again, because a new find can overtake
    // one still running and the steps would no longer line up with the results.
    for (size_t step = 1; step <= 4; ++step) {
        search.setSearch("ALT.BINARIES");
        ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == step; }, 10000)) << "step " << step;
    }
    // The page has three matches, so the searches stop at 1, 2 and 3, and the fourth comes round
    // to 1.
    const std::vector<std::pair<int, int>> expected{{1, 3}, {2, 3}, {3, 3}, {1, 3}};
    EXPECT_EQ(results, expected);
}
