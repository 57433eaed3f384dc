// SPDX-License-Identifier: MIT
#include "ZCURLButton.h"

#include "CommonKeys.h"

#include <QDesktopServices>
#include <QPainter>

// Routes the button's clicked signal to internalAction, which hands a usable URL to the opener if
// one is set, otherwise to the desktop.
ZCURLButton::ZCURLButton(QWidget* parent) : QAbstractButton(parent) {
    connect(this, &QAbstractButton::clicked, this, [this] { internalAction(); });
    QFont small = font();
    // One point smaller but never below 8: 13 gives 12. A font sized in pixels reports -1 and also
    // ends at 8.
    small.setPointSizeF(std::max(8.0, small.pointSizeF() - 1));
    small.setUnderline(true);
    setFont(small);
}

void ZCURLButton::setURL(const QUrl& url, const QString& title) {
    m_url = url;
    setText(title);
    if (url.isEmpty())
        unsetCursor();
    else
        setCursor(controls::handCursor());
    // The size hint follows the title's width, so layouts must ask again.
    updateGeometry();
    update();
}

bool ZCURLButton::internalAction() {
    if (m_url.isEmpty() || !m_url.isValid())
        return false;
    return m_opener ? m_opener(m_url) : QDesktopServices::openUrl(m_url);
}

QSize ZCURLButton::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(text()) + 4, fontMetrics().height() + 2);
}

void ZCURLButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(QColor::fromRgbF(0.1f, 0.1f, 1.0f));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}
