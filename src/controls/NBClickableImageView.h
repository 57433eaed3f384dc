// SPDX-License-Identifier: MIT
// An image view that sends its action when clicked. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class NBClickableImageView : public QWidget {
public:
    explicit NBClickableImageView(QWidget* parent = nullptr) : QWidget(parent) {}

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    QSize sizeHint() const override { return m_image.size(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    std::function<void()> m_action;
};
