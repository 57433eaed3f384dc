// SPDX-License-Identifier: MIT
#include "NBHTMLImport.h"

#include "NBImageAttachmentCell.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <set>

namespace message {
namespace {

// Refuses every resource it was not given: QTextDocument would otherwise
// read local files and data: URLs named by the HTML.
class RestrictedDocument : public QTextDocument {
protected:
    // Qt asks here only for resources not registered with addResource(), so the article's own
    // pictures are still found.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

util::NBTextColor textColor(const QColor& c) {
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

} // namespace

// Lets QTextDocument parse the HTML, then walks its blocks and fragments twice: once to count the
// font families, once to build the styled text. Each picture also yields a cell paired with its
// wrapper in the result.
HTMLImport importHTML(const std::string& html, const std::map<std::string, QImage>& related,
                      const util::NBTextFont& messageFont) {
    HTMLImport result;
    RestrictedDocument document;
    std::map<QString, QImage> images;
    for (const auto& [cid, image] : related) {
        QUrl url(QStringLiteral("cid:") + QString::fromStdString(cid));
        document.addResource(QTextDocument::ImageResource, url, image);
        // The key is the URL as QUrl writes it. The lookup below passes the picture's name through
        // QUrl too, so both are spelled alike.
        images[url.toString()] = image;
    }
    document.setHtml(QString::fromStdString(html));

    std::set<QString> families;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid())
                families.insert(it.fragment().charFormat().font().family());
    // Two or more families anywhere, say a serif and a monospaced one, make the whole text use the
    // message font's family. A single family is kept.
    const bool mixed = families.size() >= 2;

    bool first = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Line ends go between blocks, so none follows the last one.
        if (!first)
            result.text.append("\n");
        first = false;
        // A line break that ends a block adds no line, as in a browser: an
        // empty block holding one is a single empty line.
        const int trailingBreak =
            block.text().endsWith(QChar::LineSeparator) ? block.position() + block.length() - 2 : -1;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat format = fragment.charFormat();
            util::NBTextAttributes a;
            QFont font = format.font();
            util::NBTextFont f;
            f.family = mixed ? messageFont.family : font.family().toStdString();
            // A font sized in pixels reports -1 points and takes the message font's size.
            double size = font.pointSizeF() > 0 ? font.pointSizeF() : messageFont.pointSize;
            // Text is never smaller than the message font: with a message size of 12, 8 becomes 12
            // and 18 stays.
            f.pointSize = std::max(size, messageFont.pointSize);
            f.bold = font.bold();
            f.italic = font.italic();
            a.font = f;
            // Without a colour of its own the text leaves the attribute unset.
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                a.foregroundColor = textColor(format.foreground().color());
            // An anchor without an address is no link and is underlined only if its font is.
            if (format.isAnchor() && !format.anchorHref().isEmpty()) {
                a.link = format.anchorHref().toStdString();
                a.underline = 1;
            } else if (format.fontUnderline()) {
                a.underline = 1;
            }
            if (format.isImageFormat()) {
                QString name = format.toImageFormat().name();
                auto image = images.find(QUrl(name).toString());
                // Pictures from anywhere but the article itself are left out.
                if (image == images.end() || image->second.isNull())
                    continue;
                auto wrapper = std::make_shared<util::NBFileWrapper>();
                wrapper->preferredFilename = name.toStdString();
                // Qt can join equal neighbouring pictures into one fragment, with one character
                // for each. Every character gets an attachment and a cell, all sharing one
                // wrapper.
                for (int i = 0; i < fragment.length(); ++i) {
                    result.text.appendAttachment(wrapper, a);
                    result.cells.emplace_back(wrapper,
                                              std::make_shared<NBImageAttachmentCell>(image->second));
                }
                continue;
            }
            QString text = fragment.text();
            if (trailingBreak >= fragment.position() &&
                trailingBreak < fragment.position() + fragment.length())
                text.remove(trailingBreak - fragment.position(), 1);
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            text.replace(QChar::Nbsp, QLatin1Char(' '));
            // Qt uses this character as the place of an embedded object, so it is no text to keep.
            text.remove(QChar::ObjectReplacementCharacter);
            result.text.append(text.toStdString(), a);
        }
    }
    return result;
}

} // namespace message
