// SPDX-License-Identifier: MIT
// The popover's list of rules: a checkbox column "Active" and the rule's
// "Name", every odd row striped in stripeColor instead of a selection
// highlight. Main thread only.
#pragma once

#include <QColor>
#include <QTableWidget>

class NBNewsgroupInfoRulesList : public QTableWidget {
public:
    explicit NBNewsgroupInfoRulesList(QWidget* parent = nullptr);

    QColor stripeColor() const { return m_stripeColor; }
    void setStripeColor(const QColor& color);
    // Fills the odd rows that meet rect (viewport coordinates) with the stripe colour.
    void drawStripesInRect(QPainter& painter, const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_stripeColor = QColor::fromRgbF(0.21176470588235294f, 0.21176470588235294f, 0.21176470588235294f);
};
