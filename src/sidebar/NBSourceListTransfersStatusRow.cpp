// SPDX-License-Identifier: MIT
#include "NBSourceListTransfersStatusRow.h"

#include "LayerDelegate.h"
#include "LocalizedStrings.h"
#include "NBSourceListImages.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCControlScale.h"
#include "ZCMainThreadCheck.h"
#include "ZCProgressBarLayer.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

namespace {

QString localized(const char* key) {
    return QString::fromStdString(platform::LocalizedStrings::localizedString(key));
}

// The localized text serves as the printf format, so each translation must hold exactly one
// conversion for a double, such as %.1f. Output longer than 63 bytes is cut.
QString formatted(const char* key, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, platform::LocalizedStrings::localizedString(key).c_str(), value);
    return QString::fromUtf8(buffer);
}

// Replaces the literal "%i" instead of using printf, so the count's type does not matter:
// "Uploading %i files" with 3 gives "Uploading 3 files".
QString formattedCount(const char* key, long long count) {
    QString text = localized(key);
    return text.replace(QStringLiteral("%i"), QString::number(count));
}

// The dark gradient behind the row, top to bottom.
class BackgroundLayer : public Layer {
public:
    void drawInContext(QPainter& painter) override {
        QRectF r(QPointF(0, 0), bounds().size());
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0, QColor(63, 69, 81));
        gradient.setColorAt(1, QColor(69, 84, 110));
        painter.fillRect(r, gradient);
    }
};

} // namespace

const Action& NBSourceListTransfersStatusRow::pauseResumeAction() {
    static const Action action = Action::named("pauseResumeButtonClicked:");
    return action;
}

// Creates all the layers once; later updates only change their texts, images and places. The order
// of the addSublayer calls matters, since layOutForPausedState puts the bar back by index.
NBSourceListTransfersStatusRow::NBSourceListTransfersStatusRow(NBSourceListNodePtr node)
    : NBSourceListRow(std::move(node)) {
    setBounds(QRectF(0, 0, 200, kRunningHeight));
    m_background = std::make_shared<BackgroundLayer>();
    m_background->setAnchorPoint(QPointF(0, 0));
    m_background->setFrame(QRectF(0, 0, 200, 65));
    m_background->setAutoresizingMask(Layer::WidthSizable);
    // The gradient spans the layer's height, so a new size needs a new drawing.
    m_background->setNeedsDisplayOnBoundsChange(true);
    m_statusText = TextLayer::create();
    m_rateText = TextLayer::create();
    for (const auto& text : {m_statusText, m_rateText}) {
        listview::updateScale(*text);
        text->setAnchorPoint(QPointF(0, 0));
        text->setForegroundColor(Qt::white);
        text->setFontSize(10);
        text->setTruncationMode(TextLayer::Truncation::Tail);
        text->setAction(LayerProperty::Contents, std::nullopt);
    }
    m_statusText->setFont(sidebarFont(10, true));
    m_rateText->setFont(sidebarFont(10, false));
    m_progressBar = ZCProgressBarLayer::create();
    m_progressBar->setAnchorPoint(QPointF(0, 0));
    m_progressBar->setImages({"progress-back-left", "progress-back-fill", "progress-back-right",
                              "progress-left", "progress-fill", "progress-right"});
    m_pauseResumeButton = ZCButtonLayer::create();
    // Anchored at its right edge, so layoutSublayers can place it by its distance from the row's
    // right end.
    m_pauseResumeButton->setAnchorPoint(QPointF(1, 0));
    m_pauseResumeButton->setBounds(QRectF(0, 0, 14, 14));
    m_pauseResumeButton->setOpacity(0.8);
    m_pauseResumeButton->setTarget(this);
    m_pauseResumeButton->setAction(pauseResumeAction());
    m_progressText = TextLayer::create();
    listview::updateScale(*m_progressText);
    m_progressText->setAnchorPoint(QPointF(0, 0));
    m_progressText->setFont(sidebarFont(9, false));
    m_progressText->setFontSize(9);
    m_progressText->setForegroundColor(Qt::white);
    m_progressText->setOpacity(0.8);
    m_progressText->setZPosition(1);
    m_progressText->setTruncationMode(TextLayer::Truncation::Tail);
    addSublayer(m_background);
    addSublayer(m_statusText);
    addSublayer(m_rateText);
    addSublayer(m_progressBar);
    addSublayer(m_pauseResumeButton);
    addSublayer(m_progressText);
    m_laidOutPaused = true; // forces the first layout
    layOutForPausedState();
    update();
}

// The status is stored first because both layOutForPausedState and update read it. The bar gets
// its progress even while it is out of the layer tree, so it is current when it comes back.
void NBSourceListTransfersStatusRow::setStatus(const Status& status) {
    m_status = status;
    layOutForPausedState();
    m_progressBar->setProgress(status.progress);
    update();
}

bool NBSourceListTransfersStatusRow::isBarShown() const {
    return m_progressBar->superlayer() == this;
}

QString NBSourceListTransfersStatusRow::statusLine() const {
    QString line = m_statusText->string();
    if (!m_rateText->string().isEmpty())
        line += QLatin1Char(' ') + m_rateText->string();
    return line;
}

// Remaining transfers come before failures, and failures before completion, so failed ones are
// mentioned only once nothing remains. With 3 downloads and 2 uploads the line counts 5 files.
void NBSourceListTransfersStatusRow::update() {
    listview::checkMainThread(__func__);
    uint64_t d = m_status.downloadsRemaining;
    uint64_t u = m_status.uploadsRemaining;
    QString text;
    if (d > 0 && u > 0)
        text = formattedCount("Transferring %i files", static_cast<long long>(d + u));
    else if (d >= 2)
        text = formattedCount("Downloading %i files", static_cast<long long>(d));
    else if (d == 1)
        text = localized("Downloading 1 file");
    else if (u >= 2)
        text = formattedCount("Uploading %i files", static_cast<long long>(u));
    else if (u == 1)
        text = localized("Uploading 1 file");
    else if (m_status.failed >= 2)
        text = formattedCount("%i transfers failed", static_cast<long long>(m_status.failed));
    else if (m_status.failed == 1)
        text = localized("1 transfer failed");
    else
        text = localized("Transfers complete");
    double rate = m_status.transferRate / m_bytesPerKilobyte;
    QString rateText;
    if (rate > 0 && !m_status.paused)
        rateText = rate > 100 ? formatted("at %.0f KB/s", rate) : formatted("at %.1f KB/s", rate);
    TransactionScope scope(true);
    m_statusText->setString(text);
    m_rateText->setString(rateText);
    m_progressText->setString(QString::fromStdString(m_status.progressText));
    // The split between status and rate depends on the measured text, so new strings need a new
    // layout.
    setNeedsLayout();
}

void NBSourceListTransfersStatusRow::pauseResumeButtonClicked() {
    // Passes on the wanted state, the opposite of the current one. The row itself changes only
    // when setStatus brings the new status.
    if (m_pauseHandler)
        m_pauseHandler(!m_status.paused);
}

void NBSourceListTransfersStatusRow::perform(Action action, void* sender) {
    (void)sender;
    if (action == pauseResumeAction())
        pauseResumeButtonClicked();
}

void NBSourceListTransfersStatusRow::layOutForPausedState() {
    // Repeated statuses with the same paused flag stop here, leaving the bar, the image and the
    // height alone.
    if (m_laidOutPaused == m_status.paused && m_progressBar)
        return;
    m_laidOutPaused = m_status.paused;
    TransactionScope scope(true);
    if (m_status.paused) {
        if (isBarShown())
            m_progressBar->removeFromSuperlayer();
        m_pauseResumeButton->setContents(NBSourceListImages::named("activity-retry"));
    } else {
        if (!isBarShown())
            insertSublayer(m_progressBar, 3);
        m_pauseResumeButton->setContents(NBSourceListImages::named("activity-pause"));
    }
    double height = m_status.paused ? kPausedHeight : kRunningHeight;
    if (bounds().height() != height) {
        // A row with a level changes its height through setRowHeight; without one it resizes its
        // own bounds and keeps the width.
        if (level())
            setRowHeight(height);
        else
            setBounds(QRectF(0, 0, bounds().width(), height));
    }
    setNeedsLayout();
}

void NBSourceListTransfersStatusRow::layoutSublayers() {
    NBSourceListRow::layoutSublayers();
    TransactionScope scope(true);
    double w = bounds().width();
    double h = bounds().height();
    // At least 65 high, so a lower row does not squeeze the gradient: at height 40 the colour at
    // the row's bottom edge is 40/65 of the way down.
    m_background->setFrame(QRectF(0, 0, w, std::max(h, 65.0)));
    // Paused, the button stands beside the text. At width 200 the text gets 164 and ends at 174,
    // two points before the button at 176. While running it gets 180, leaving 10 at each side.
    double statusWidth = m_status.paused ? w - 36 : w - 20;
    // While running the line sits below the bar, which covers 24 to 36.
    double y = m_status.paused ? 20 : 40;
    double boldWidth = QFontMetricsF(m_statusText->font()).horizontalAdvance(m_statusText->string()) + 1;
    // The rate gets what the bold text leaves. With a statusWidth of 180 and a boldWidth of 100 it
    // gets 77 and the status 103, so the rate starts at 113, where the status ends. If the bold
    // text fills the line, the rate gets 0 and the status is truncated.
    double rateWidth = m_rateText->string().isEmpty() ? 0 : std::max(0.0, statusWidth - boldWidth - 3);
    m_statusText->setPosition(QPointF(10, y));
    m_statusText->setBounds(QRectF(0, 0, std::max(0.0, statusWidth - rateWidth), 14));
    m_rateText->setPosition(QPointF(10 + boldWidth + 3, y));
    m_rateText->setBounds(QRectF(0, 0, rateWidth, 14));
    m_progressBar->setPosition(QPointF(10, 24));
    // At width 200 the bar is 158 wide and ends at 168, eight points before the button. The clamp
    // keeps very narrow rows from getting a negative width.
    m_progressBar->setBounds(QRectF(0, 0, std::max(0.0, w - 42), 12));
    // The x is the button's right edge. Paused, its 14 points are centred in the row; running, it
    // covers 23 to 37 and shares its centre, 30, with the bar.
    m_pauseResumeButton->setPosition(QPointF(w - 10, m_status.paused ? h / 2 - 7 : 23));
    m_progressText->setPosition(QPointF(10, 4));
    m_progressText->setBounds(QRectF(0, 0, std::max(0.0, statusWidth), 14));
}
