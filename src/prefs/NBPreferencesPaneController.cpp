// SPDX-License-Identifier: MIT
#include "NBPreferencesPaneController.h"

// Deletes a parentless view at most once: m_view, a QPointer, turns null if the parent chain
// deleted it first.
NBPreferencesPaneController::~NBPreferencesPaneController() {
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QWidget* NBPreferencesPaneController::view() {
    if (!m_view) {
        m_view = loadView();
        m_view->setObjectName(identifier() + QStringLiteral("Pane"));
    }
    return m_view;
}
