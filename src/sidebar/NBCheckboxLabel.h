// SPDX-License-Identifier: MIT
// A label beside a checkbox that toggles it when clicked: on turns off, off
// and mixed turn on. The checkbox's own click handling is not run and the
// label's text is not selected. Main thread only; the checkbox is not owned.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>

class NBCheckboxLabel : public QLabel {
public:
    explicit NBCheckboxLabel(const QString& text = QString(), QWidget* parent = nullptr)
        : QLabel(text, parent) {}
    QCheckBox* checkbox() const { return m_checkbox; }
    void setCheckbox(QCheckBox* checkbox) { m_checkbox = checkbox; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QCheckBox> m_checkbox;
};
