// SPDX-License-Identifier: MIT
// The text object handler that lays out and draws attachment cells inside a
// QTextDocument: an attachment character carries the cell's address in its
// format; the handler asks its view for the cell, so a cell the view no
// longer holds is never touched. Main thread; owned by its view.
#pragma once

#include <QObject>
#include <QTextObjectInterface>

#include <functional>

class NBAttachmentCell;

class NBAttachmentTextObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kObjectType = QTextFormat::UserObject + 17;
    static constexpr int kCellProperty = QTextFormat::UserProperty + 17;

    using CellLookup = std::function<NBAttachmentCell*(quintptr key)>;
    NBAttachmentTextObject(CellLookup lookup, QObject* parent);

    QSizeF intrinsicSize(QTextDocument* document, int positionInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int positionInDocument,
                    const QTextFormat& format) override;

    // The width of the document's lines (text width less the frame's side margins).
    static double lineWidth(const QTextDocument& document);

private:
    CellLookup m_lookup;
};
