// SPDX-License-Identifier: MIT
// The preview the All Groups browser shows right of a selected newsgroup: a
// large group icon, the group's facts (name wrapped after dots, last read,
// header count, unloaded headers, new articles; the last three only when
// they apply) and a pill-shaped Open Newsgroup button. Pressing the button
// draws it pressed while the pointer stays inside; releasing inside calls
// the open handler, releasing outside does nothing. The icon drags the
// group like an entry of the browser (to the sidebar, which subscribes to
// it). Main thread only; the widget shares the group it shows and not the
// drag session.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class NBNewsgroup;
class ZCDragSession;

class NBGroupListCategoryCell : public QWidget {
public:
    explicit NBGroupListCategoryCell(QWidget* parent = nullptr);
    ~NBGroupListCategoryCell() override;

    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    void setNewsgroup(std::shared_ptr<NBNewsgroup> group);
    void setOpenHandler(std::function<void()> handler) { m_open = std::move(handler); }

    // Labelled facts in order: ("name", ...), ("last read", ...), ("msgs", ...), ...
    std::vector<std::pair<QString, QString>> facts() const;
    // name broken after dots so that every line fits width in font; a
    // continuation line starts with a tab to the value column.
    static QString newsgroupNameWrapped(const QString& name, double width, const QFont& font);

    QRectF iconRect() const { return m_iconRect; }
    QRectF buttonRect() const { return m_buttonRect; }
    bool buttonSelected() const { return m_buttonSelected; }
    void setButtonSelected(bool selected);
    double categoryTabWidth() const;
    // The session that runs drags of the icon; nullptr runs a real drag.
    void setDragSession(ZCDragSession* session) { m_dragSession = session; }
    // Drags the group shown, as a press on the icon that moved does.
    void startIconDrag();
    QSize sizeHint() const override { return QSize(240, 360); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont labelFont() const;
    QFont factsFont() const;
    QFont buttonFont() const;

    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::function<void()> m_open;
    QRectF m_iconRect, m_buttonRect;
    bool m_buttonSelected = false;
    bool m_tracking = false;
    std::optional<QPointF> m_iconPress;
    ZCDragSession* m_dragSession = nullptr;
};
