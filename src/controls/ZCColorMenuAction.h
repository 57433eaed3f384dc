// SPDX-License-Identifier: MIT
// The colour-label item of a menu: its title above the row of swatches of
// ZCColorMenuView, made afresh for each menu it is put in. Releasing the
// mouse over a swatch closes the menus it is in and calls the handler with
// the swatch's index (0 none, 1 red ... 7 grey); releasing it between
// swatches only closes them. Main thread only.
#pragma once

#include <QWidgetAction>

#include <functional>

class ZCColorMenuAction : public QWidgetAction {
public:
    using Handler = std::function<void(int index)>;

    ZCColorMenuAction(const QString& title, QObject* parent);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // What a release over a swatch does (the view calls it; tests may too).
    void chooseColor(int index);

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    Handler m_handler;
};
