// SPDX-License-Identifier: MIT
// The base of every preference pane: a controller that builds its view once,
// on first use, and carries the toolbar item that chooses it. Subclasses give
// the identifier (stored as the last pane shown) and the toolbar label, which
// also becomes the window title while the pane is shown.
//
// Main thread only. The view, once placed in the preferences window, is
// owned by Qt's parent chain; a view never placed is deleted with the pane.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;

class NBPreferencesPaneController {
public:
    virtual ~NBPreferencesPaneController();

    virtual QString identifier() const = 0;
    virtual QString label() const = 0;
    // Commits edits still pending in the pane's fields; most panes store at once.
    virtual void commitChanges() {}

    // The pane's view, built on the first call.
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    QAction* toolbarItem() const { return m_toolbarItem; }
    void setToolbarItem(QAction* item) { m_toolbarItem = item; }

protected:
    // Builds the pane's view (no parent); called once.
    virtual QWidget* loadView() = 0;

private:
    QPointer<QWidget> m_view;
    QAction* m_toolbarItem = nullptr;
};
