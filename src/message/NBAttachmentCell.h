// SPDX-License-Identifier: MIT
// The drawing of one non-text part of an article inside the message view's
// text: it stands at one attachment character (U+FFFC) and is drawn by the
// view's text object handler (NBAttachmentTextObject). Made on the loading
// thread, drawn on the main thread; subclasses guard what both threads touch.
// Shared: the text that shows a cell and the view's cell table own it.
#pragma once

#include <QRectF>
#include <QSizeF>

class QPainter;

class NBAttachmentCell {
public:
    virtual ~NBAttachmentCell();
    // The cell's size in a text whose lines are textWidth points wide.
    virtual QSizeF cellSize(double textWidth) const = 0;
    // Main thread: draws the cell into its frame.
    virtual void draw(QPainter& painter, const QRectF& frame) const = 0;
    // Whether clicks and drags on the cell are handled.
    virtual bool wantsToTrackMouse() const { return true; }
    // Main thread: the file a drag hands out; empty when there is none.
    virtual std::string filePath() const { return {}; }
};
