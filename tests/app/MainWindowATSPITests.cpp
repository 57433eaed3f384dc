// SPDX-License-Identifier: MIT
// The real main window read by a real assistive client: INN (started here)
// holds a few posts and a picture in the test group; a Python script on
// AT-SPI (pyatspi) starts a private session bus, the AT-SPI bus launcher
// and an X server, runs the program's main window on that server with Qt's
// bridge on, finds the sidebar and item list tables, their rows' texts and
// the selected row, and the download button in the picture's row, which it
// presses: the picture must reach the download folder.
#include "INNTestSuite.h"
#include "MessageTestSupport.h"
#include "TestFolder.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>

namespace {

constexpr const char* kPicture = "harbour-dusk.jpg";

bool have(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() ||
           QFileInfo::exists(QString::fromLatin1(program));
}

std::string rfc822Date(time_t when) {
    char text[64];
    struct tm parts {};
    ::gmtime_r(&when, &parts);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return text;
}

class MainWindowOverATSPI : public nntptest::INNTestSuite {
protected:
    static void SetUpTestSuite() {
        INNTestSuite::SetUpTestSuite();
        if (!s_skip.empty())
            return;
        const time_t now = std::time(nullptr);
        const char* subjects[] = {"Harbour lights tonight", "Tide tables for the weekend",
                                  "Gulls on the pier"};
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i)
            ok = post("text" + std::to_string(i) + "@harbour.test", subjects[i], now - 3600 * (i + 2),
                      "Body\n");
        ok = ok &&
             post("picture@harbour.test", std::string("Harbour at dusk - \"") + kPicture + "\" yEnc (1/1)",
                  now - 3600, messagetest::yEncode(messagetest::testJPEG(320, 200), kPicture));
        if (!ok)
            s_skip = "posting to INN failed";
    }
    static bool post(const std::string& id, const std::string& subject, time_t when,
                     const std::string& body) {
        const std::string headers = "From: Ann Example <ann@example.test>\r\nNewsgroups: " +
                                    std::string(nntptest::INNServer::kGroup) + "\r\nSubject: " + subject +
                                    "\r\nDate: " + rfc822Date(when) + "\r\n";
        return s_inn->postArticleWithHeaders(id, headers, body);
    }
};

TEST_F(MainWindowOverATSPI, AScreenReaderReadsTheSidebarAndItemListTablesAndAFileRowsButton) {
    for (const char* needed : {"dbus-daemon", "Xvfb", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
        if (!have(needed))
            GTEST_SKIP() << needed << " is needed";
    nbtest::TestFolder folder;
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(NB_ATSPI_WINDOW_SCRIPT), QStringLiteral(NB_ATSPI_WINDOW_PROGRAM),
                 QString::number(s_inn->readerPort()), QString::fromStdString(folder.path())});
    ASSERT_TRUE(check.waitForFinished(400000));
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString errors = QString::fromUtf8(check.readAllStandardError());
    if (errors.contains(QStringLiteral("the program did not start")) &&
        !errors.contains(QStringLiteral("said:")))
        GTEST_SKIP() << "no X server the program could use came up:\n" << errors.toStdString();
    EXPECT_EQ(check.exitCode(), 0) << out.toStdString() << errors.toStdString();
    QString file;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("program selected ")))
            file = line.mid(17);
    EXPECT_TRUE(file.contains(QString::fromLatin1(kPicture))) << out.toStdString();
    const QStringList expected = {
        "sidebar table",
        "sidebar row nimbrel.test",
        "sidebar selected nimbrel.test",
        "item list table",
        "item list row Harbour lights tonight",
        "item list row Tide tables for the weekend",
        "item list row Gulls on the pier",
        QStringLiteral("item list row ") + file,
        QStringLiteral("item list selected ") + file,
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n"
                                          << out.toStdString() << errors.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("button ")) && line.endsWith(QStringLiteral(" actions Press"));
    })) << out.toStdString();
    // Pressed by the screen reader, the button downloads the file.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&file](const QString& line) {
        const QString prefix = QStringLiteral("pressed downloaded ");
        return line.startsWith(prefix) && line.size() > prefix.size() &&
               file.contains(line.mid(prefix.size()));
    })) << out.toStdString();
}

} // namespace
