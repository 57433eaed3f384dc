// SPDX-License-Identifier: MIT
#include "NBUnavailablePane.h"

#include <QLabel>
#include <QVBoxLayout>

// Builds a plain widget with one greyed, centred sentence, so that a missing pane can be handled
// like a real one.
NBUnavailablePane::NBUnavailablePane(const QString& name) : m_view(new QWidget) {
    m_view->setObjectName(QStringLiteral("unavailablePane"));
    auto* layout = new QVBoxLayout(m_view);
    auto* label = new QLabel(QStringLiteral("%1 is not available in this build.").arg(name), m_view);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}

NBUnavailablePane::~NBUnavailablePane() {
    // The QPointer is null if a Qt parent has already deleted the view, so this cannot delete it
    // twice.
    delete m_view.data();
}
