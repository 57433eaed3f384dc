// SPDX-License-Identifier: MIT
// Shared pieces of the message view tests: a main run loop on a manual
// clock with private settings, articles fed line by line into a view's
// decoder as a load would, and small encoders for test articles.
#pragma once

#include "ManualClock.h"
#include "NBMessage.h"
#include "NBMessageConsumer.h"
#include "NBMessageView.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "TestFolder.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace messagetest {

// Gives message tests a clock, a run loop and a settings file of their own, and turns literal
// articles into the callbacks a load would make. SetUp() installs the loop and the settings for
// the whole process and remembers the previous ones; TearDown() puts those back. The feed
// functions report start, lines and end in that order, small encoders build attachment bodies for
// the articles, and readPDF() inspects printed output.
struct MessageFixture : testing::Test {
    nbtest::TestFolder folder;
    platform::ManualClock clock;
    // Built from the clock, so it must be declared after it.
    platform::RunLoop loop{clock};
    platform::RunLoop* previousLoop = nullptr;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::UserDefaults* previousDefaults = nullptr;
    // Objects named by the read notifications, in order of arrival; kept as bare pointers for
    // comparison, without owning them.
    std::vector<const void*> readObjects;
    platform::ObserverToken readToken;

    void SetUp() override {
        previousLoop = platform::RunLoop::setMain(&loop);
        defaults = std::make_unique<platform::UserDefaults>(folder.file("defaults.json"));
        // Written before the settings become the standard ones, so whoever reads them there
        // already finds this font.
        defaults->setString("DejaVu Sans", "NBMessageFontName");
        previousDefaults = platform::UserDefaults::setStandard(defaults.get());
        readToken = platform::NotificationCenter::defaultCenter().addObserver(
            NBMessageReadNotification, nullptr,
            [this](const platform::Notification& n) { readObjects.push_back(n.object()); });
    }
    void TearDown() override {
        // Dropped first, so no notification reaches the lambda while the rest is taken down.
        readToken = {};
        platform::UserDefaults::setStandard(previousDefaults);
        platform::RunLoop::setMain(previousLoop);
    }
    // Runs what the loads posted and one flush of the pending text.
    void settle(double seconds = 0.3) { loop.runUntilTime(clock.now() + seconds); }
    std::unique_ptr<NBMessageView> makeView(int width = 640, int height = 480) {
        // Its working folder lies inside the test's own folder, so two tests do not share files.
        auto view = std::make_unique<NBMessageView>(nullptr, folder.file("tmp"));
        view->resize(width, height);
        return view;
    }
};

inline NBRef<NBMessage> makeMessage(const std::string& id, const std::string& subject = "A subject") {
    NBRef<NBMessage> m = NBMessage::message();
    m->setMessageid(id);
    m->setSubject(subject);
    return m;
}

// The deleter destroys nothing. It holds a reference to the message, which is let go when the last
// copy of the shared pointer goes, so separate calls for one message do not disturb each other.
inline std::shared_ptr<NBMessage> shared(const NBRef<NBMessage>& message) {
    return std::shared_ptr<NBMessage>(message.get(), [keep = message](NBMessage*) {});
}

// The article's lines (LF or CR LF separated), as the connection hands them on.
inline void feedLines(NBMessageConsumer& consumer, const std::string& article) {
    size_t start = 0;
    // "a\r\n\r\nb\n" gives "a", an empty line and "b". Empty lines are passed on because they part
    // headers from body, while a final line feed adds no extra line.
    while (start < article.size()) {
        size_t end = article.find('\n', start);
        std::string line = article.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The pointer is valid during this call only; the next round replaces the string.
        consumer.didReceiveMessageLine(line.data(), static_cast<int32_t>(line.size()), nullptr);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// The rest of a load whose start was reported: the article's lines and the end.
inline void feedArticleLines(NBMessageConsumer& consumer, const NBRef<NBMessage>& message,
                             const std::string& article, int32_t result = 0) {
    feedLines(consumer, article);
    // The message ends before the whole load does, and the same result is reported for both.
    consumer.didFinishReceivingMessage(shared(message), result);
    consumer.didFinishReceivingMessages(result);
}

// One whole load of one article.
inline void feedArticle(NBMessageConsumer& consumer, const NBRef<NBMessage>& message,
                        const std::string& article, int32_t result = 0) {
    consumer.didStartReceivingMessage(shared(message), 1);
    feedArticleLines(consumer, message, article, result);
}

// The last line feed makes the empty line that ends the headers, so a body can be appended
// directly. Text in extra must therefore bring its own line ending.
inline std::string headers(const std::string& subject, const std::string& extra = {}) {
    return "From: Alice Example <alice@example.test>\nNewsgroups: alt.test\nSubject: " + subject +
           "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <x@example.test>\nReferences: "
           "<r@example.test>\n" +
           extra + "\n";
}

// What a printed PDF holds: its pages, and its text when pdftotext
// (poppler-utils) is installed.
struct PrintedPDF {
    bool exists = false;
    int pages = 0;
    std::optional<std::string> text;
};

inline PrintedPDF readPDF(const std::string& path) {
    PrintedPDF pdf;
    QFile file(QString::fromStdString(path));
    // A missing file leaves exists false and pages at 0.
    if (!file.open(QIODevice::ReadOnly))
        return pdf;
    QByteArray bytes = file.readAll();
    pdf.exists = bytes.startsWith("%PDF");
    // Latin-1 maps each byte to one character, so binary parts do no harm. The lookahead keeps
    // "/Type /Pages", the page tree, out of the count: one tree with two pages gives 2.
    pdf.pages = static_cast<int>(
        QString::fromLatin1(bytes).count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"))));
    QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (!tool.isEmpty()) {
        QProcess process;
        process.start(tool, {QString::fromStdString(path), QStringLiteral("-")});
        // The text stays unset if the tool is missing, fails or needs more than 30 seconds, which
        // differs from a PDF whose text is empty.
        if (process.waitForFinished(30000) && process.exitCode() == 0)
            pdf.text = process.readAllStandardOutput().toStdString();
    }
    return pdf;
}

// A small JPEG: a colour gradient with a dark diagonal.
inline QByteArray testJPEG(int width = 120, int height = 80) {
    QImage image(width, height, QImage::Format_RGB32);
    // The integer divisions stay below 200 and 150, so red and green reach at most 239 and fit a
    // colour byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(40 + x * 200 / width, 90 + y * 150 / height, 200));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::darkBlue, 4));
    painter.drawLine(0, 0, width, height);
    // Painting must end before the image is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// yEnc lines (single part) for the bytes.
inline std::string yEncode(const QByteArray& data, const std::string& name) {
    std::string out = "=ybegin line=128 size=" + std::to_string(data.size()) + " name=" + name + "\n";
    std::string line;
    for (char ch : data) {
        // Adds 42 modulo 256: byte 214 becomes 0, which is critical and is written as '=' and then
        // 0 + 64, an '@'.
        unsigned char c = static_cast<unsigned char>(static_cast<unsigned char>(ch) + 42);
        // A dot, blank or tab is escaped just at the start of a line: byte 4 becomes '.', and
        // there it is written as "=n".
        bool critical = c == 0 || c == '\n' || c == '\r' || c == '=' ||
                        (line.empty() && (c == '.' || c == ' ' || c == '\t'));
        if (critical) {
            line += '=';
            c = static_cast<unsigned char>(c + 64);
        }
        line += static_cast<char>(c);
        // Checked after a whole character, so an escape pair is never split and a line may reach
        // 129 characters.
        if (line.size() >= 128) {
            out += line + "\n";
            line.clear();
        }
    }
    if (!line.empty())
        out += line + "\n";
    out += "=yend size=" + std::to_string(data.size()) + "\n";
    return out;
}

inline std::string base64Lines(const QByteArray& data) {
    QByteArray encoded = data.toBase64();
    std::string out;
    // 76 characters carry 57 bytes; the last line may be shorter, and empty data gives no line.
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76).toStdString() + "\n";
    return out;
}

} // namespace messagetest
