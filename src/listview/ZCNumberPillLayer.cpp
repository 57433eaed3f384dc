// SPDX-License-Identifier: MIT
#include "ZCNumberPillLayer.h"

#include "ZCControlScale.h"
#include "ZCListAccessibility.h"
#include "ZCMainThreadCheck.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// Turns a count into a short text, sizes the layer to it and paints it on a rounded pill.
// setLongCount() drives this: it stores the count and its text, fits the bounds, asks for a redraw
// and then tells accessibility. Painting happens later in drawInContext(), from the stored text
// and colours. The text is measured with the same shared font for sizing and for drawing, so the
// two agree.
ZCNumberPillLayer::ZCNumberPillLayer() {
    listview::updateScale(*this);
}

std::shared_ptr<ZCNumberPillLayer> ZCNumberPillLayer::numberPillWithCount(int64_t count) {
    auto pill = std::make_shared<ZCNumberPillLayer>();
    pill->m_numberColor = Qt::white;
    pill->m_pillColor = QColor(103, 116, 151);
    // Redrawing never cross-fades.
    pill->Layer::setAction(LayerProperty::Contents, std::nullopt);
    // A count of 0 equals the initial m_count, so the setter returns at once and the bounds stay
    // as they were.
    pill->setLongCount(count);
    return pill;
}

const QFont& ZCNumberPillLayer::font() {
    static const QFont shared = [] {
        QFont f(QStringLiteral("Helvetica"));
        f.setBold(true);
        f.setPixelSize(11);
        return f;
    }();
    return shared;
}

QString ZCNumberPillLayer::countStringFor(int64_t c) {
    // Negative numbers would pass through here unchanged, but setLongCount() clamps them first.
    if (c <= 999)
        return QString::asprintf("%lld", static_cast<long long>(c));
    // The quotients are single precision, divided by 1000 once per step, and
    // rounding goes to the nearest whole number with ties to even.
    float k = static_cast<float>(c) / 1000.0f;
    // One decimal up to 9499, which gives 9.5K; 9500 goes on to the next case, where 9.5 rounds to
    // 10K.
    if (c < 9500)
        return QString::asprintf("%.1fK", static_cast<double>(k));
    // Ties go to the even number: 12500 gives 12K, 13500 gives 14K.
    if (c <= 999999)
        return QString::asprintf("%.0fK", static_cast<double>(std::nearbyint(k)));
    float m = k / 1000.0f;
    if (c < 9500000)
        return QString::asprintf("%.1fM", static_cast<double>(m));
    if (c <= 999999999)
        return QString::asprintf("%.0fM", static_cast<double>(std::nearbyint(m)));
    float b = m / 1000.0f;
    if (c < 9500000000LL)
        return QString::asprintf("%.1fB", static_cast<double>(b));
    // There is no larger unit, so 12 trillion reads 12000B.
    return QString::asprintf("%.0fB", static_cast<double>(std::nearbyint(b)));
}

QRectF ZCNumberPillLayer::rectOfSize(QSizeF size, const QRectF& rect) {
    double x = rect.x() + (rect.width() - size.width()) / 2;
    double y = rect.y() + (rect.height() - size.height()) / 2;
    // Both edges are rounded after centring, so the result is never smaller than size: 11 by 13 in
    // a 20 by 14 rectangle starts at (4.5, 0.5) and becomes (4, 0) with size 12 by 14.
    double x0 = std::floor(x), y0 = std::floor(y);
    double x1 = std::ceil(x + size.width()), y1 = std::ceil(y + size.height());
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

void ZCNumberPillLayer::setLongCount(int64_t count) {
    if (count == m_count)
        return;
    m_count = std::max<int64_t>(count, 0);
    const QString previous = m_countString;
    m_countString = m_count == 0 ? QString() : countStringFor(m_count);
    sizeToCount();
    redraw();
    ZCListAccessibility::valueChanged(*this);
    // The value can change while the text does not: 12100 and 12200 both read 12K, and then only
    // the value is announced.
    if (m_countString != previous)
        ZCListAccessibility::nameChanged(*this);
}

void ZCNumberPillLayer::setPillColor(const QColor& color) {
    m_pillColor = color;
    redraw();
}

void ZCNumberPillLayer::setNumberColor(const QColor& color) {
    m_numberColor = color;
    redraw();
}

void ZCNumberPillLayer::sizeToCount() {
    if (m_count == 0)
        return;
    QFontMetricsF metrics(font());
    double w = metrics.horizontalAdvance(m_countString), h = metrics.height();
    // Text narrower than 14 counts as 14, so short counts share one width: with a font height of
    // 13, a 7-point text gives 23 and a 20-point text 29.
    setBounds(QRectF(0, 0, std::max(14.0, w) + h - 4, h));
}

void ZCNumberPillLayer::redraw() {
    listview::checkMainThread("-[ZCNumberPillLayer setNeedsDisplay]");
    setNeedsDisplay();
}

void ZCNumberPillLayer::drawInContext(QPainter& painter) {
    if (m_count == 0)
        return;
    QRectF b(0, 0, bounds().width(), bounds().height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // A radius of half the height makes both ends semicircles.
    pill.addRoundedRect(b, b.height() / 2, b.height() / 2);
    painter.fillPath(pill, m_pillColor);
    QFontMetricsF metrics(font());
    QRectF text = rectOfSize(QSizeF(metrics.horizontalAdvance(m_countString), metrics.height()), b);
    painter.setFont(font());
    painter.setPen(m_numberColor);
    painter.drawText(text, Qt::AlignCenter, m_countString);
    painter.restore();
}
