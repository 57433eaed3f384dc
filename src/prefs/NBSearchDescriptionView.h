// SPDX-License-Identifier: MIT
// The banner under the web search panel's header that explains the panel:
// a purple gradient, the text engraved in white, and a close box at the
// right that calls the close action. Its height follows the text laid out at
// the banner's width. Main thread.
#pragma once

#include "ZCGradientView.h"

#include <functional>

class NBSearchDescriptionView : public ZCGradientView {
public:
    explicit NBSearchDescriptionView(QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    double textHeight() const { return m_textHeight; }
    // Lays the text out in a box width - 52 wide; remembers its height; answers it + 24.
    double heightForFrameWidth(double width);
    // Called by a click in the close box; `shift` when Shift was held.
    void setCloseAction(std::function<void(bool shift)> action) { m_closeAction = std::move(action); }
    // The close box, in view coordinates (y down).
    QRect closeBoxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QFont textFont() const;

    QString m_text;
    double m_textHeight = 0;
    std::function<void(bool)> m_closeAction;
};
