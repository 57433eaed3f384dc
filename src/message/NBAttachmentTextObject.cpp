// SPDX-License-Identifier: MIT
#include "NBAttachmentTextObject.h"

#include "NBAttachmentCell.h"

#include <QTextDocument>
#include <QTextFrame>

// Connects Qt's text layout to the attachment cells. Qt asks for a size during layout and for a
// drawing when painting, and both calls read the key from the character's format and pass it to
// the lookup. When that gives null, the character takes a 1 by 1 space and nothing is drawn.
NBAttachmentTextObject::NBAttachmentTextObject(CellLookup lookup, QObject* parent)
    : QObject(parent), m_lookup(std::move(lookup)) {}

double NBAttachmentTextObject::lineWidth(const QTextDocument& document) {
    QTextFrameFormat root = document.rootFrame()->frameFormat();
    // With a text width of 500, side margins of 10 and a document margin of 4 this gives 500 - 20
    // - 8 - 2 = 470.
    double width =
        document.textWidth() - root.leftMargin() - root.rightMargin() - 2 * document.documentMargin() - 2;
    return std::max(1.0, width);
}

QSizeF NBAttachmentTextObject::intrinsicSize(QTextDocument* document, int, const QTextFormat& format) {
    NBAttachmentCell* cell = m_lookup(format.property(kCellProperty).value<quintptr>());
    if (!cell || !document)
        return {1, 1};
    return cell->cellSize(lineWidth(*document));
}

void NBAttachmentTextObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                        const QTextFormat& format) {
    NBAttachmentCell* cell = m_lookup(format.property(kCellProperty).value<quintptr>());
    if (cell && painter)
        cell->draw(*painter, rect);
}
