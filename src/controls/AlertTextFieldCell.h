// SPDX-License-Identifier: MIT
// A text cell that can show a problem in place of its text: a caution icon
// with a message in grey; with no message and no text it shows "Required"
// as a grey placeholder. The message goes as soon as the user starts
// editing. Main thread only.
#pragma once

#include "NBCenteredTextFieldCell.h"

#include <QImage>

class AlertTextFieldCell : public NBCenteredTextFieldCell {
public:
    AlertTextFieldCell();

    void setAlertString(const QString& message);
    const QString& alertText() const { return m_alertText; }
    // The user entered the field: the alert disappears.
    void beginEditing() { m_alertText.clear(); }
    // What the interior shows now: the alert, the placeholder or the text.
    QString shownText() const;
    void drawWithFrame(QPainter& painter, const QRectF& frame, bool highlighted) override;

private:
    QImage m_alertIcon;
    QString m_alertText;
};
