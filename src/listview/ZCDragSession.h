// SPDX-License-Identifier: MIT
// How a list runs a drag it started (a layer list, or another view whose
// rows are dragged the same way): the list hands over the data and the
// allowed operations, and the session answers how the drag ended. The real
// session (ZCQtDragSession) runs QDrag, whose drop side reaches the
// destination list's drag entry points through Qt's drag events; tests hand
// in a session that calls those entry points themselves, so a drop needs no
// real drag. Operations are the list's bits: copy 1, link 2, move 16,
// delete 32. Main thread only.
#pragma once

#include <QImage>
#include <QPoint>

#include <memory>

class QMimeData;
class QWidget;

class ZCDragSession {
public:
    enum Operation : unsigned { None = 0, Copy = 1, Link = 2, Move = 16, Delete = 32, Every = 0xffffffffu };

    struct Result {
        unsigned operation = None; // what the drop took; None when nothing took it
        QPoint endPoint;           // where the drag ended, in global coordinates
        bool cancelled = false;    // the user cancelled (Escape)
    };

    virtual ~ZCDragSession() = default;
    // Runs the drag until it ends; image is shown under the pointer at
    // hotSpot. The data belongs to the session.
    virtual Result run(QWidget& source, std::unique_ptr<QMimeData> data, unsigned allowed,
                       const QImage& image, QPoint hotSpot) = 0;
};

// The real drag, through QDrag.
class ZCQtDragSession : public ZCDragSession {
public:
    Result run(QWidget& source, std::unique_ptr<QMimeData> data, unsigned allowed, const QImage& image,
               QPoint hotSpot) override;
};
