// SPDX-License-Identifier: MIT
// A status line with an indeterminate spinner beside it, the two centred
// together in the view; a status too wide for the view is cut with an
// ellipsis at its end, leaving 20 points for the spinner while it spins.
// The spinner turns on a timer of the main run loop. Main thread only.
#pragma once

#include "TextMeasurer.h"
#include "Timer.h"

#include <QWidget>

#include <memory>

class QLabel;

class NBStatusTextWithSpinner : public QWidget {
public:
    explicit NBStatusTextWithSpinner(QWidget* parent = nullptr);
    ~NBStatusTextWithSpinner() override;

    void setStatusText(const QString& text);
    QString statusText() const { return m_text; }
    bool isSpinning() const { return m_spinning; }
    void setIsSpinning(bool spinning);
    // Measures the status text (the label's font unless one is given).
    void setMeasurer(std::shared_ptr<const TextMeasurer> measurer);

    void layoutStatus();
    int layoutCount() const { return m_layoutCount; }
    QLabel* statusField() const { return m_status; }
    QWidget* spinner() const { return m_spinner; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_text;
    bool m_spinning = false;
    QLabel* m_status;
    QWidget* m_spinner;
    std::shared_ptr<const TextMeasurer> m_measurer;
    std::shared_ptr<platform::Timer> m_timer;
    int m_layoutCount = 0;
};
