// SPDX-License-Identifier: MIT
#include "ScriptedAlertPresenter.h"

// Records each alert and plays the user's part: runModal() takes the next scripted answer, while a
// sheet's completion waits in a queue until answerSheet() runs it.
void ScriptedAlertPresenter::beginSheet(QWidget* window, const AlertRequest& request,
                                        std::function<void(int)> completion) {
    m_shown.push_back(Shown{request, true, window});
    m_openSheets.push_back(std::move(completion));
}

int ScriptedAlertPresenter::runModal(const AlertRequest& request) {
    m_shown.push_back(Shown{request, false, nullptr});
    if (m_script.empty())
        return m_defaultAnswer;
    int answer = m_script.front();
    m_script.pop_front();
    return answer;
}

bool ScriptedAlertPresenter::answerSheet(int answer) {
    if (m_openSheets.empty())
        return false;
    // The entry leaves the queue before its completion runs, since that may itself open or answer
    // a sheet.
    auto completion = std::move(m_openSheets.front());
    m_openSheets.pop_front();
    if (completion)
        completion(answer);
    return true;
}
