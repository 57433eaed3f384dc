// SPDX-License-Identifier: MIT
// Base of the main window's content panes (item list, newsgroups, drafts,
// transfers, web search). The window shows one pane's view at a time, sends
// it the toolbar search field's text and calls focusList() each time it shows
// the pane. Main thread only; the window controller owns the panes.
#pragma once

#include <optional>
#include <string>

class ActionItems;
class QMenu;
class QWidget;
class Responder;

class NBContentsController {
public:
    virtual ~NBContentsController() = default;

    // The search text last given; none until the first setSearch().
    const std::optional<std::string>& activeSearch() const { return m_activeSearch; }
    // Keeps the text without searching.
    void setActiveSearch(std::string search) { m_activeSearch = std::move(search); }
    // Keeps the text ("" when the field was cleared); panes override it to search.
    virtual void setSearch(const std::string& search) { m_activeSearch = search; }

    // The pane's view, shown in the window's content area.
    virtual QWidget* view() = 0;
    virtual void focusList() = 0;
    // The bar under the pane (status line), or nullptr for none.
    virtual QWidget* footerView() = 0;
    // Where menu and toolbar actions go when this pane is shown, or nullptr.
    virtual Responder* responder() { return nullptr; }
    // The contextual menu of the pane's list rows, made by the window from its
    // commands and validated through its chain (not owned); panes without one ignore it.
    virtual void setContextualMenu(QMenu* menu, ActionItems* items) {
        (void)menu;
        (void)items;
    }

private:
    std::optional<std::string> m_activeSearch;
};
