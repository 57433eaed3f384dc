// SPDX-License-Identifier: MIT
#include "NBItemListLastLoadedRow.h"

#include "Log.h"
#include "NBItemListImages.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCImageLayer.h"

#include <QCoreApplication>
#include <QThread>

// Builds a strip 18 points high from three images and a line of text, and fits it to the list's
// width. The constructor lays everything out for a width of 500, and layoutSublayers works out the
// same geometry again from the current width, so the insets and vertical positions in the two have
// to agree. setText changes only the string and leaves the geometry alone.
NBItemListLastLoadedRow::NBItemListLastLoadedRow() {
    TransactionScope scope(true);
    setBounds(QRectF(0, 0, 500, 18));
    setAnchorPoint(QPointF(0, 0));
    setZPosition(10);
    setAutoresizingMask(WidthSizable);
    const QImage left = NBItemListImages::named("timestamp-left");
    m_left = ZCImageLayer::layerWithImage({left});
    m_left->setAnchorPoint(QPointF(0, 0.5));
    m_left->setPosition(QPointF(0, 9));
    m_left->setAutoresizingMask(MaxXMargin);
    m_fill = ZCImageLayer::layerWithImage({NBItemListImages::named("timestamp-fill")});
    m_fill->setBounds(QRectF(0, 0, 490, left.height()));
    m_fill->setAnchorPoint(QPointF(0, 0.5));
    m_fill->setPosition(QPointF(5, 9));
    m_fill->setAutoresizingMask(WidthSizable);
    m_right = ZCImageLayer::layerWithImage({NBItemListImages::named("timestamp-right")});
    m_right->setAnchorPoint(QPointF(1, 0.5));
    m_right->setPosition(QPointF(500, 9));
    m_right->setAutoresizingMask(MinXMargin);
    m_text = TextLayer::create();
    m_text->setBounds(QRectF(0, 0, 480, 14));
    m_text->setPosition(QPointF(250, 7));
    m_text->setAutoresizingMask(WidthSizable);
    m_text->setAlignmentMode(TextLayer::Alignment::Center);
    m_text->setFontSize(10);
    m_text->setForegroundColor(QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    m_text->setShadowColor(QColor::fromRgbF(1, 1, 1, 0.6f));
    m_text->setShadowOffset(QPointF(0, -1));
    m_text->setShadowRadius(0);
    m_text->setShadowOpacity(1);
    addSublayer(m_fill);
    addSublayer(m_left);
    addSublayer(m_right);
    addSublayer(m_text);
}

void NBItemListLastLoadedRow::setText(const QString& text) {
    // Without an application object there is no main thread to compare with, so the check is
    // skipped.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        platform::conditionFailed("-[NBItemListLastLoadedRow setText:] should only be called on main thread");
    TransactionScope scope(true);
    m_text->setString(text);
}

QString NBItemListLastLoadedRow::text() const {
    return m_text->string();
}

void NBItemListLastLoadedRow::layoutSublayers() {
    ZCListRow::layoutSublayers();
    // The list sets the width; the ends stay at the edges and the middle stretches.
    TransactionScope scope(true);
    const double w = bounds().width();
    // The fill starts at x 5, so a width of w - 10 leaves 5 at either end: 500 gives 490. Below 10
    // it is held at 0 to keep the rectangle from going negative. The height is read back because
    // the constructor took it from the left image.
    m_fill->setBounds(QRectF(0, 0, std::max(0.0, w - 10), m_fill->bounds().height()));
    // The right image is anchored at its right edge, so placing it at w lines it up with the row's
    // end.
    m_right->setPosition(QPointF(w, 9));
    m_text->setBounds(QRectF(0, 0, std::max(0.0, w - 20), 14));
    m_text->setPosition(QPointF(w / 2, 7));
}
