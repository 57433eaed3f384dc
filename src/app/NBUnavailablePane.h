// SPDX-License-Identifier: MIT
// The pane shown in place of one this build does not have yet: a centred
// line naming it. Main thread only; owns its view.
#pragma once

#include "NBContentsController.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class NBUnavailablePane : public NBContentsController {
public:
    explicit NBUnavailablePane(const QString& name);
    ~NBUnavailablePane() override;

    QWidget* view() override { return m_view; }
    void focusList() override {}
    QWidget* footerView() override { return nullptr; }

private:
    QPointer<QWidget> m_view;
};
