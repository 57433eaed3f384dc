// SPDX-License-Identifier: MIT
#include "NBStatusTextWithSpinner.h"

#include "NBValidatingTextFieldCell.h"
#include "RunLoop.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace {

// Draws one frame of the shared spinner; the owner steps it.
class SpinnerView : public QWidget {
public:
    explicit SpinnerView(QWidget* parent) : QWidget(parent) {}
    void step() {
        // Frames run from 0 to 11 and wrap; with the owner's twelve steps a second, one turn takes
        // a second.
        m_frame = (m_frame + 1) % 12;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QRectF(0, 0, 16, 16), NBValidatingTextFieldCell::spinnerImage(m_frame));
    }

private:
    int m_frame = 0;
};

} // namespace

NBStatusTextWithSpinner::NBStatusTextWithSpinner(QWidget* parent)
    : QWidget(parent), m_status(new QLabel(this)), m_spinner(new SpinnerView(this)) {
    m_spinner->resize(16, 16);
    m_spinner->hide();
    // Needed before the first layout, which uses the measurer without checking it.
    m_measurer = std::make_shared<FontTextMeasurer>(m_status->font());
}

NBStatusTextWithSpinner::~NBStatusTextWithSpinner() {
    // The timer's callback holds a raw pointer to the spinner, a child that the QWidget destructor
    // deletes after this body, so the timer has to stop first.
    if (m_timer)
        m_timer->invalidate();
}

void NBStatusTextWithSpinner::setMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
    // Null goes back to measuring in the label's font, so m_measurer stays set.
    m_measurer = measurer ? std::move(measurer) : std::make_shared<FontTextMeasurer>(m_status->font());
    layoutStatus();
}

void NBStatusTextWithSpinner::setStatusText(const QString& text) {
    m_text = text;
    layoutStatus();
}

void NBStatusTextWithSpinner::setIsSpinning(bool spinning) {
    // A repeated true would otherwise schedule a second timer and replace the handle to the first
    // without invalidating it.
    if (spinning == m_spinning)
        return;
    // Set before the layout, which reads the flag to reserve room and to place the spinner before
    // it is shown.
    m_spinning = spinning;
    layoutStatus();
    if (spinning) {
        m_spinner->show();
        auto* view = static_cast<SpinnerView*>(m_spinner);
        m_timer = platform::RunLoop::main().scheduledTimer(1.0 / 12.0, true,
                                                           [view](platform::Timer&) { view->step(); });
    } else {
        m_spinner->hide();
        if (m_timer)
            m_timer->invalidate();
        m_timer.reset();
    }
}

void NBStatusTextWithSpinner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutStatus();
}

void NBStatusTextWithSpinner::layoutStatus() {
    ++m_layoutCount;
    const double w = width();
    const double h = height();
    // The 20 covers a gap of 4 and the 16 wide spinner. In a view narrower than that the text gets
    // width 0 instead of a negative one.
    const double available = std::max(0.0, m_spinning ? w - 20 : w);
    QFontMetricsF fm(m_status->font());
    const double textWidth = std::min(available, m_measurer->widthOfString(m_text));
    const double textHeight = std::min(h, fm.height());
    double x;
    if (m_spinning) {
        // Text and spinner are centred as one group: in a view 200 wide with text 100 wide, the
        // text starts at 40 and the spinner covers 144 to 160, leaving 40 on either side.
        x = std::floor((w - textWidth - 20) / 2);
        m_spinner->setGeometry(static_cast<int>(x + textWidth + 4), static_cast<int>(std::floor(h / 2) - 8),
                               16, 16);
    } else {
        x = std::floor((w - textWidth) / 2);
    }
    // The width comes from the measurer but eliding uses the label's font metrics, so the extra
    // half pixel keeps a tiny difference from cutting text that fits.
    m_status->setText(fm.elidedText(m_text, Qt::ElideRight, textWidth + 0.5));
    m_status->setGeometry(static_cast<int>(x), static_cast<int>(std::floor((h - textHeight) / 2)),
                          static_cast<int>(std::ceil(textWidth)), static_cast<int>(std::ceil(textHeight)));
}
