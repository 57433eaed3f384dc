// SPDX-License-Identifier: MIT
// An AlertPresenter for tests: records every request and answers from a
// script. Modal alerts take the next scripted answer (or the default answer
// when the script is empty); sheets wait until the test answers them, oldest
// first. Main thread only.
#pragma once

#include "AlertPresenter.h"

#include <deque>
#include <functional>
#include <vector>

class ScriptedAlertPresenter : public AlertPresenter {
public:
    struct Shown {
        AlertRequest request;
        bool sheet;
        QWidget* window;
    };

    void beginSheet(QWidget* window, const AlertRequest& request,
                    std::function<void(int)> completion) override;
    int runModal(const AlertRequest& request) override;

    void scriptAnswers(std::initializer_list<int> answers) { m_script.insert(m_script.end(), answers); }
    void setDefaultAnswer(int answer) { m_defaultAnswer = answer; }
    // Answers the oldest open sheet; false when none is open.
    bool answerSheet(int answer);
    size_t openSheetCount() const { return m_openSheets.size(); }
    const std::vector<Shown>& shown() const { return m_shown; }

private:
    std::deque<int> m_script;
    int m_defaultAnswer = DefaultReturn;
    std::deque<std::function<void(int)>> m_openSheets;
    std::vector<Shown> m_shown;
};
