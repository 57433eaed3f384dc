// SPDX-License-Identifier: MIT
#include "ExternalLinkOpener.h"

#include <QDesktopServices>
#include <QObject>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Stands in for the desktop: what QDesktopServices would have handed on.
class Desktop : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> handed;
public slots:
    void take(const QUrl& url) { handed.push_back(url); }
};

struct LinkCase {
    const char* url;
    bool schemeHandled;
    bool handedOn;
    bool reported;
};

// Only the schemes checked are held back, and only when no application takes
// them; the user hears of each link that is held back.
TEST(ExternalLinkOpener, HoldsBackAndReportsACheckedLinkNothingTakes) {
    const LinkCase cases[] = {
        {"mailto:ann@example.test?subject=Re%3A%20hello", false, false, true},
        {"mailto:ann@example.test", true, true, false},
        {"MAILTO:ann@example.test", false, false, true},
        {"https://example.test/page", false, true, false},
    };
    Desktop desktop;
    for (const char* scheme : {"mailto", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "take");
    for (const LinkCase& c : cases) {
        desktop.handed.clear();
        std::vector<QString> asked;
        std::vector<QUrl> reported;
        uiqt::ExternalLinkOpener::install(
            {QStringLiteral("mailto")},
            [&](const QString& scheme) {
                asked.push_back(scheme);
                return c.schemeHandled;
            },
            [&](const QUrl& url) { reported.push_back(url); });
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(uiqt::ExternalLinkOpener::open(url), c.handedOn) << c.url;
        EXPECT_EQ(desktop.handed, c.handedOn ? std::vector<QUrl>{url} : std::vector<QUrl>{}) << c.url;
        EXPECT_EQ(reported, c.reported ? std::vector<QUrl>{url} : std::vector<QUrl>{}) << c.url;
    }
    // Without a check installed every link is handed on as before.
    uiqt::ExternalLinkOpener::uninstall();
    desktop.handed.clear();
    EXPECT_TRUE(uiqt::ExternalLinkOpener::open(QUrl(QStringLiteral("mailto:bob@example.test"))));
    EXPECT_EQ(desktop.handed.size(), 1u);
    for (const char* scheme : {"mailto", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

} // namespace

#include "ExternalLinkOpenerTests.moc"
