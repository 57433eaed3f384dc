// SPDX-License-Identifier: MIT
// AlertPresenter on QMessageBox: sheets are window-modal boxes opened with
// open() whose answer arrives through the completion; modal alerts use exec().
// Escape answers with the alternate button when there is one, else the
// default; each button has a mnemonic of its own. Main thread only.
#pragma once

#include "AlertPresenter.h"

class QMessageBox;

class QtAlertPresenter : public AlertPresenter {
public:
    void beginSheet(QWidget* window, const AlertRequest& request,
                    std::function<void(int)> completion) override;
    int runModal(const AlertRequest& request) override;

    // Builds the box (buttons carry their answer in the property "nbAnswer").
    static QMessageBox* makeBox(QWidget* parent, const AlertRequest& request);
    static int answerOf(QMessageBox* box);
};
