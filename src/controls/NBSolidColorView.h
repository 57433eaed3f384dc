// SPDX-License-Identifier: MIT
// A view that fills what it repaints with one colour, replacing what lies
// beneath rather than blending; nothing is drawn before a colour is set.
// Main thread.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class NBSolidColorView : public QWidget {
public:
    explicit NBSolidColorView(QWidget* parent = nullptr) : QWidget(parent) {}

    const std::optional<QColor>& color() const { return m_color; }
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_color;
};
