// SPDX-License-Identifier: MIT
// The list read by a real assistive client: a Python script on AT-SPI
// (pyatspi) starts a private session bus, the AT-SPI bus launcher and an X
// server, runs a program showing a layer list with Qt's bridge on, and
// reports the table, the rows' texts, the selected row, a cell's text and
// what pressing a row's button did.
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

bool have(const char* program) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() ||
           QFileInfo::exists(QString::fromLatin1(program));
}

TEST(AccessibilityOverATSPI, AScreenReaderReadsTheTableRowsAndCellsAndPressesAButton) {
    for (const char* needed : {"dbus-daemon", "Xvfb", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
        if (!have(needed))
            GTEST_SKIP() << needed << " is needed";
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(NB_ATSPI_SCRIPT), QStringLiteral(NB_ATSPI_PROGRAM)});
    ASSERT_TRUE(check.waitForFinished(240000));
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString errors = QString::fromUtf8(check.readAllStandardError());
    if (errors.contains(QStringLiteral("the list program did not start")))
        GTEST_SKIP() << "no X server the program could use came up:\n" << errors.toStdString();
    EXPECT_EQ(check.exitCode(), 0) << out.toStdString();
    const QStringList expected = {
        "application nb-accessible-list",
        "table list",
        "row alt.binaries.pictures",
        "row comp.lang.c",
        "row rec.arts.books",
        "row sci.math",
        "selected rec.arts.books",
        "cell text rec.arts.books",
        "button Mark actions Press",
        "program said pressed rec.arts.books marked",
        "row after press rec.arts.books marked",
        "progress 100.0",
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << out.toStdString();
}

} // namespace
