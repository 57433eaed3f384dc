// SPDX-License-Identifier: MIT
#include "NBCheckboxLabel.h"

#include <QMouseEvent>

// Sets the linked checkbox's state directly, and does nothing once that checkbox is destroyed.
void NBCheckboxLabel::mousePressEvent(QMouseEvent* event) {
    if (m_checkbox)
        m_checkbox->setCheckState(m_checkbox->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    event->accept();
}
