// SPDX-License-Identifier: MIT
// Shows alerts and sheets and reports which button answered: 1 the default
// button, 0 the alternate, -1 the other. Message texts are always plain text
// (text from servers and web pages must never be read as markup or format).
// Controllers hold an AlertPresenter reference: QtAlertPresenter in the
// application, ScriptedAlertPresenter in tests. Main thread only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

struct AlertRequest {
    enum class Style { Warning, Informational, Critical };
    QString messageText;
    QString informativeText;
    QString defaultButton = QStringLiteral("OK");
    QString alternateButton; // empty: none
    QString otherButton;     // empty: none
    Style style = Style::Warning;
};

class AlertPresenter {
public:
    static constexpr int DefaultReturn = 1;
    static constexpr int AlternateReturn = 0;
    static constexpr int OtherReturn = -1;

    virtual ~AlertPresenter() = default;
    // A window-modal sheet on window; completion runs later with the answer.
    // Without a window the alert is application-modal, still answered later.
    virtual void beginSheet(QWidget* window, const AlertRequest& request,
                            std::function<void(int)> completion) = 0;
    // A modal alert; returns the answer.
    virtual int runModal(const AlertRequest& request) = 0;
};
