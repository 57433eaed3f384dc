// SPDX-License-Identifier: MIT
// A thread drawn as a small table in a rounded box: one 15-point row per
// article with its colour label, a replied or unread mark, poster, subject,
// date and size. Rows behave like links: the row under the mouse is
// underlined with the pointing hand, and a click calls the action.
//
// Main thread only; the owner (the message pane) keeps it in a scroll view.
// A thread without loaded articles is logged and drawn empty.
#pragma once

#include "NBMessageThread.h"
#include "NBRef.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class NBThreadOverviewView : public QWidget {
public:
    static constexpr double kRowHeight = 15;

    explicit NBThreadOverviewView(QWidget* parent = nullptr);

    const NBRef<NBMessageThread>& thread() const { return m_thread; }
    void setThread(const NBRef<NBMessageThread>& thread);
    uint64_t encoding() const { return m_encoding; }
    void setEncoding(uint64_t encoding);
    // The hovered row, -1 when none (not a selection).
    int32_t selectedRow() const { return m_selectedRow; }
    void setSelectedRow(int32_t row);
    // Called with this view on a click over a hovered row.
    void setAction(std::function<void(NBThreadOverviewView&)> action) { m_action = std::move(action); }
    // The height the table needs: n × 15 + 40 for n articles.
    double minimumHeight() const { return m_minimumHeight; }
    QRectF rectOfMessageAtIndex(int32_t index) const;
    // The row at a point of the view, -1 when none.
    int32_t rowAtPoint(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void drawRow(QPainter& painter, const NBMessage& message, const QRectF& row, bool underlined);
    std::string reencoded(const std::string& text) const;

    NBRef<NBMessageThread> m_thread;
    std::vector<NBRef<NBMessage>> m_messages;
    int32_t m_selectedRow = -1;
    std::function<void(NBThreadOverviewView&)> m_action;
    uint64_t m_encoding = 5;
    double m_minimumHeight = 40;
};
