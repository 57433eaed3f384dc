// SPDX-License-Identifier: MIT
// A button that opens a web page in the browser the user picks from its
// menu: the installed applications that handle "http" (through ICManager),
// the desktop's default browser first. Picking a browser moves it to the top
// (the former choice goes back among the others in name order) and sends the
// button's action. The choice lasts for the button's life only.
//
// Main thread only. Owns its menu.
#pragma once

#include "ICManager.h"

#include <QToolButton>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

class ZCShowInBrowserButton : public QToolButton {
public:
    explicit ZCShowInBrowserButton(QWidget* parent = nullptr);
    ~ZCShowInBrowserButton() override;

    // Fills the menu from the desktop's browsers.
    void buildBrowsersMenu();
    // Fills the menu from `browsers`, `defaultId` first when listed (tests).
    void setBrowsers(std::vector<ICManager::Helper> browsers, const QString& defaultId);
    // What the button does when clicked or a browser is picked.
    void setAction(std::function<void()> action) { m_action = std::move(action); }

    void menuItemSelected(int index);
    void updateBrowserButtonDefaultApp(const QString& desktopId);
    // Opens the URL in the chosen browser; an empty URL only beeps. false when nothing was opened.
    bool showURLInSelectedBrowser(const QUrl& url);

    QMenu* browserMenu() const { return m_menu; }
    // The desktop ids of the menu's browsers, top to bottom ("" for the separator).
    QStringList menuOrder() const;

private:
    void rebuild();

    QMenu* m_menu;
    std::vector<ICManager::Helper> m_browsers; // m_browsers[0] is the chosen one
    std::function<void()> m_action;
};
