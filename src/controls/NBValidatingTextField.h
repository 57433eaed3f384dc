// SPDX-License-Identifier: MIT
// A text field that shows a status inside its right end: a tick when the
// entry was found valid, a cross when not, or a spinner (a repeating timer
// of the main run loop, 12 frames a second) while a check runs. Main thread
// only; the field owns its cell and its timer.
#pragma once

#include "NBValidatingTextFieldCell.h"
#include "Timer.h"

#include <QLineEdit>

#include <memory>

class NBValidatingTextField : public QLineEdit {
public:
    explicit NBValidatingTextField(QWidget* parent = nullptr);
    ~NBValidatingTextField() override;

    void setIsValid(bool valid);
    void clearStatusIcon();
    void startProgressIndicator();
    void stepAnimation();
    void stopProgressIndicator();
    bool isSpinning() const { return m_timer != nullptr; }
    int animationIndex() const { return m_animationIndex; }
    NBValidatingTextFieldCell& cell() { return *m_cell; }

protected:
    NBValidatingTextField(std::unique_ptr<NBValidatingTextFieldCell> cell, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<NBValidatingTextFieldCell> m_cell;
    std::shared_ptr<platform::Timer> m_timer;
    int m_animationIndex = 0;
};
