// SPDX-License-Identifier: MIT
// The gear button: a pull-down button showing a template image that opens
// a context-sensitive menu, validated afresh from the responder chain each
// time it opens (only enabled commands, tidy separators). Main thread only;
// the ActionItems and the context-sensitive menu must outlive the button.
#pragma once

#include "ZCActionPopUpButtonCell.h"

#include <QMenu>
#include <QToolButton>

#include <memory>

class ActionItems;

class ZCActionPopUpButton : public QToolButton {
public:
    explicit ZCActionPopUpButton(ActionItems& items, QWidget* parent = nullptr);
    ~ZCActionPopUpButton() override;

    void setPullsDown(bool pullsDown) { m_pullsDown = pullsDown; }
    bool pullsDown() const { return m_pullsDown; }
    // Only for a pull-down button and a non-null image.
    void setTemplateImage(const QImage& image);
    void setContextSensitiveMenu(QMenu* menu);
    QMenu* contextSensitiveMenu() const { return m_cell.contextSensitiveMenu(); }

    // Builds the menu that opening shows now (also what a click opens).
    QMenu* prepareMenu();
    QMenu* shownMenu() const { return m_shown.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ActionItems& m_items;
    ZCActionPopUpButtonCell m_cell;
    std::unique_ptr<QMenu> m_shown;
    QMenu m_titleMenu;
    bool m_pullsDown = true;
};
