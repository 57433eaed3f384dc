// SPDX-License-Identifier: MIT
#include "ZCShowInBrowserButton.h"

#include <QApplication>
#include <QMenu>

#include <algorithm>

namespace {

// Case is ignored, so names that differ only in case count as equal, and the stable sort in
// setBrowsers keeps them in the order given.
bool titleBefore(const ICManager::Helper& a, const ICManager::Helper& b) {
    return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
}

} // namespace

// The menu is a child of the button and is deleted with it. With MenuButtonPopup a click on the
// main part runs the action, while the arrow part only opens the menu.
ZCShowInBrowserButton::ZCShowInBrowserButton(QWidget* parent) : QToolButton(parent), m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("showInBrowserButton"));
    m_menu->setTitle(QStringLiteral("browserMenu"));
    setPopupMode(QToolButton::MenuButtonPopup);
    setMenu(m_menu);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

ZCShowInBrowserButton::~ZCShowInBrowserButton() = default;

void ZCShowInBrowserButton::buildBrowsersMenu() {
    std::vector<ICManager::Helper> browsers = ICManager::helperApplicationsForScheme(QStringLiteral("http"))
                                                  .value_or(std::vector<ICManager::Helper>{});
    const std::optional<ICManager::Helper> current =
        ICManager::defaultApplicationForScheme(QStringLiteral("http"));
    setBrowsers(std::move(browsers), current ? current->desktopId : QString());
}

void ZCShowInBrowserButton::setBrowsers(std::vector<ICManager::Helper> browsers, const QString& defaultId) {
    std::stable_sort(browsers.begin(), browsers.end(), titleBefore);
    auto found =
        std::find_if(browsers.begin(), browsers.end(), [&defaultId](const ICManager::Helper& browser) {
            return browser.desktopId == defaultId;
        });
    // Moves the default to the front without disturbing the order of the rest: A, B, C, D with
    // default C becomes C, A, B, D. When the id isn't listed, the list stays in plain name order.
    if (found != browsers.end())
        std::rotate(browsers.begin(), found, found + 1);
    m_browsers = std::move(browsers);
    rebuild();
}

void ZCShowInBrowserButton::rebuild() {
    m_menu->clear();
    for (size_t i = 0; i < m_browsers.size(); ++i) {
        // The separator sets the chosen browser apart from the others, so a list of one gets none.
        if (i == 1)
            m_menu->addSeparator();
        QAction* item = m_menu->addAction(m_browsers[i].icon, m_browsers[i].name);
        item->setData(m_browsers[i].desktopId);
        // The index matches m_browsers only as long as its order stands, so every reordering must
        // be followed by rebuild().
        const int index = static_cast<int>(i);
        connect(item, &QAction::triggered, this, [this, index] { menuItemSelected(index); });
    }
    setEnabled(!m_browsers.empty());
    if (!m_browsers.empty()) {
        setIcon(m_browsers.front().icon);
        setToolTip(QStringLiteral("Open in %1").arg(m_browsers.front().name));
    }
}

void ZCShowInBrowserButton::menuItemSelected(int index) {
    if (index < 0 || index >= static_cast<int>(m_browsers.size()))
        return;
    // The pick has to reach the front before the action runs, since showURLInSelectedBrowser opens
    // the front entry.
    updateBrowserButtonDefaultApp(m_browsers[static_cast<size_t>(index)].desktopId);
    if (m_action)
        m_action();
}

// Picking B in C, A, B, D takes out B and then C, leaving A, D; C goes back before D, the first
// name sorting after it, and B goes in front: B, A, C, D.
void ZCShowInBrowserButton::updateBrowserButtonDefaultApp(const QString& desktopId) {
    auto found =
        std::find_if(m_browsers.begin(), m_browsers.end(), [&desktopId](const ICManager::Helper& browser) {
            return browser.desktopId == desktopId;
        });
    if (found == m_browsers.end() || found == m_browsers.begin())
        return;
    // Copied first, because erasing invalidates the iterator.
    ICManager::Helper chosen = *found;
    m_browsers.erase(found);
    ICManager::Helper former = m_browsers.front();
    m_browsers.erase(m_browsers.begin());
    auto at = std::find_if(m_browsers.begin(), m_browsers.end(), [&former](const ICManager::Helper& browser) {
        return titleBefore(former, browser);
    });
    m_browsers.insert(at, former);
    m_browsers.insert(m_browsers.begin(), chosen);
    rebuild();
}

bool ZCShowInBrowserButton::showURLInSelectedBrowser(const QUrl& url) {
    if (url.isEmpty()) {
        QApplication::beep();
        return false;
    }
    if (m_browsers.empty())
        return false;
    return ICManager::openURL(m_browsers.front().desktopId, url);
}

// After that pick the result holds the ids of B, an empty string, then those of A, C and D.
QStringList ZCShowInBrowserButton::menuOrder() const {
    QStringList order;
    for (QAction* item : m_menu->actions())
        order << (item->isSeparator() ? QString() : item->data().toString());
    return order;
}
