// SPDX-License-Identifier: MIT
#include "ZCGradientButton.h"

#include "ZCControlsConfiguration.h"

#include <QEvent>
#include <QPainter>

// Paints a push button by leaving bezel, border and focus ring to its cell and then drawing the
// icon or the title on top. The cell calls back through the handler set here, so a change of bezel
// or pressed colours repaints the button. Resizes and style changes rebuild the cell's outline
// from the widget's bounds, the same rectangle that painting passes in.
ZCGradientButton::ZCGradientButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    m_cell.setNeedsDisplayHandler([this] { update(); });
}

void ZCGradientButton::setGradientStyle(int style) {
    m_cell.setGradientStyle(style);
    // Setting a style discards the cell's outline, as the corner radius depends on the style, so
    // it is rebuilt here for the current size.
    m_cell.updateButtonPath(QRectF(rect()));
    update();
}

void ZCGradientButton::setGradientBezelStyle(int style) {
    m_cell.setGradientBezelStyle(style);
}

QSize ZCGradientButton::sizeHint() const {
    QFontMetrics fm(font());
    int w = text().isEmpty() ? iconSize().width() + 12 : fm.horizontalAdvance(text()) + 24;
    return QSize(std::max(w, 24), std::max(fm.height() + 8, 22));
}

void ZCGradientButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF frame(rect());
    const bool pressed = isDown();
    m_cell.drawBezel(p, frame, pressed, hasFocus());
    // A title takes precedence: the icon is painted only when the text is empty.
    if (text().isEmpty()) {
        if (!icon().isNull()) {
            QSize size = iconSize();
            QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
            icon().paint(&p, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        }
        return;
    }
    // A pressed button with a coloured pressed gradient shows its title white.
    bool white = pressed && m_cell.selectedFillGradient() &&
                 ZCControlsConfiguration::shouldHighlightTextWhiteForStyle(m_cell.gradientStyle()) &&
                 m_cell.selectedFillGradient()->endColor().lightnessF() < 0.7f;
    QColor color =
        white ? QColor(Qt::white)
              : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    p.setPen(color);
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 8));
}

void ZCGradientButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    m_cell.updateButtonPath(QRectF(rect()));
}

void ZCGradientButton::changeEvent(QEvent* event) {
    // The cell fetches its pressed gradient again before the base class handles the event.
    if (event->type() == QEvent::PaletteChange && m_cell.observesTintChanges())
        m_cell.systemColorsDidChange();
    QAbstractButton::changeEvent(event);
}
