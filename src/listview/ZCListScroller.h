// SPDX-License-Identifier: MIT
// The list view's vertical scroller: a QScrollBar that keeps the last picture
// the style drew of it and shows that again while nothing the picture
// depends on has changed. A long list moves its thumb by less than a pixel
// a screen, and drawing the bar through the style costs more than the rows
// it scrolls. The picture is keyed by what the style draws from (the bar's
// size, state, direction, palette, the part under the pointer and the
// rectangles of its parts), not by its value. While a button is held on it,
// and after a click until the pointer moves again, the style draws it
// directly.
// Main thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QScrollBar>
#include <QStyle>

#include <array>
#include <optional>

class ZCListScroller : public QScrollBar {
public:
    explicit ZCListScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

    // How many times the style drew the kept picture (for tests).
    int picturesDrawn() const { return m_picturesDrawn; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Key {
        QSize size;
        qreal ratio = 0;
        int state = 0;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        int hover = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool atMinimum = false, atMaximum = false, empty = false, upsideDown = false;
        std::array<QRect, 6> parts;
        bool operator==(const Key&) const = default;
    };
    Key keyFor(const QStyleOptionSlider& opt) const;
    void drawPicture(const QStyleOptionSlider& opt);

    QImage m_picture;
    Key m_key;
    // The part under the pointer as the bar itself last worked it out (from
    // hover events); unknown after a click.
    std::optional<QStyle::SubControl> m_hover = QStyle::SC_None;
    bool m_pressed = false;
    int m_picturesDrawn = 0;
};
