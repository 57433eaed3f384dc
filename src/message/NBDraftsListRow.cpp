// SPDX-License-Identifier: MIT
#include "NBDraftsListRow.h"

#include "Layer.h"
#include "LocalizedStrings.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCControlScale.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

// Shows one draft as a bold subject, a line of groups and sender in mixed weights, a body preview
// and a separator, each in its own sublayer. setMessage() stores the message and calls update(),
// which reads the texts anew and ends with keyOrSelectionChanged() for the colours;
// layoutSublayers() only fits the layers to the row's width. Positions count up from the row's
// bottom, so the subject at 65 stands above the preview at 5. Each change runs in a transaction
// scope so that it appears at once.
QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

QFont helvetica(double size, bool bold) {
    QFont font(QStringLiteral("Helvetica"));
    // Set in pixels, with the fraction dropped, because makeText() reads the size back through
    // pixelSize().
    font.setPixelSize(static_cast<int>(size));
    font.setBold(bold);
    return font;
}

// The second line: pieces of text in the plain or the bold face, cut at the layer's width.
class SpansLayer : public Layer {
public:
    void setSpans(std::vector<NBDraftsListRow::Span> spans) {
        m_spans = std::move(spans);
        setNeedsDisplay();
    }
    void setColor(const QColor& color) {
        m_color = color;
        setNeedsDisplay();
    }
    void drawInContext(QPainter& painter) override {
        painter.setPen(m_color);
        double x = 0;
        const double width = bounds().width();
        for (const auto& span : m_spans) {
            const QFont font = helvetica(12, span.bold);
            QFontMetricsF metrics(font);
            QString text = QString::fromStdString(span.text);
            // x is where the next span starts: in a layer 380 wide, a first span of 300 leaves 80,
            // and a longer second text is cut with an ellipsis. Once no room is left the remaining
            // spans are not drawn.
            const double room = width - x;
            if (room <= 0)
                break;
            if (metrics.horizontalAdvance(text) > room)
                text = metrics.elidedText(text, Qt::ElideRight, room);
            painter.setFont(font);
            // drawText() takes the baseline, so the ascent puts the top of the text at the top of
            // the layer.
            painter.drawText(QPointF(x, metrics.ascent()), text);
            x += metrics.horizontalAdvance(text);
        }
    }

private:
    std::vector<NBDraftsListRow::Span> m_spans;
    QColor m_color{Qt::gray};
};

std::shared_ptr<TextLayer> makeText(const QRectF& frame, const QFont& font) {
    auto text = TextLayer::create();
    listview::updateScale(*text);
    text->setAnchorPoint(QPointF(0, 0));
    text->setBounds(QRectF(0, 0, frame.width(), frame.height()));
    text->setPosition(frame.topLeft());
    text->setFont(font);
    text->setFontSize(font.pixelSize());
    text->setAction(LayerProperty::Contents, std::nullopt);
    return text;
}

} // namespace

NBDraftsListRow::NBDraftsListRow(std::function<std::optional<std::string>()> fullNameOfOnlyPersonality)
    : m_onlyPersonality(std::move(fullNameOfOnlyPersonality)) {
    TransactionScope scope(true);
    setAnchorPoint(QPointF(0, 0));
    setBounds(QRectF(0, 0, kWidth, kHeight));
    m_subjectLayer = makeText(QRectF(10, 65, 250, 14), helvetica(14, true));
    m_subjectLayer->setTruncationMode(TextLayer::Truncation::Tail);
    addSublayer(m_subjectLayer);
    auto spans = std::make_shared<SpansLayer>();
    spans->setAnchorPoint(QPointF(0, 0));
    spans->setBounds(QRectF(0, 0, 380, 14));
    spans->setPosition(QPointF(10, 45));
    listview::updateScale(*spans);
    // update() and keyOrSelectionChanged() cast this member back with an unchecked static_cast, so
    // it must hold nothing but a SpansLayer.
    m_nameAndGroupLayer = spans;
    addSublayer(m_nameAndGroupLayer);
    m_contentsPreviewLayer = makeText(QRectF(10, 5, 380, 36), helvetica(12, false));
    m_contentsPreviewLayer->setWrapped(true);
    m_contentsPreviewLayer->setTruncationMode(TextLayer::Truncation::Middle);
    addSublayer(m_contentsPreviewLayer);
    m_separator = Layer::create();
    m_separator->setAnchorPoint(QPointF(0, 0));
    m_separator->setBounds(QRectF(0, 0, kWidth, 1));
    m_separator->setPosition(QPointF(0, 0));
    m_separator->setBackgroundColor(QColor::fromRgbF(0.8, 0.8, 0.8, 1));
    addSublayer(m_separator);
    keyOrSelectionChanged();
}

void NBDraftsListRow::setMessage(std::shared_ptr<NBPostMessage> message) {
    m_message = std::move(message);
    update();
}

std::vector<NBDraftsListRow::Span>
NBDraftsListRow::spansFor(const NBPostMessage& message, const std::optional<std::string>& onlyPersonality) {
    const std::string& groups = message.newsgroups();
    const std::string& from = message.from();
    // Cuts the localized pattern at each %@ and sets the values between the pieces. "%@, posting
    // as %@" gives an empty piece, ", posting as " and another empty piece, which become the bold
    // groups, the plain words and the bold sender. Empty pieces make no span. Values are used in
    // order, so a translation can change the words but not swap the two.
    auto split = [](const QString& format, const std::vector<Span>& values) {
        std::vector<Span> spans;
        QStringList pieces = format.split(QStringLiteral("%@"));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].isEmpty())
                spans.push_back({pieces[i].toStdString(), false});
            if (static_cast<size_t>(i) < values.size() && i + 1 < pieces.size())
                spans.push_back(values[static_cast<size_t>(i)]);
        }
        return spans;
    };
    // Without groups the sender is named even if it is the only personality, as the line would
    // otherwise have nothing to show.
    if (groups.empty())
        return split(loc("posting as %@"), {{from, true}});
    // The sender is left out when it tells the user nothing new: it is empty, or it equals the
    // full name of the only personality. With two personalities onlyPersonality is unset, and the
    // sender is shown.
    if (from.empty() || (onlyPersonality && *onlyPersonality == from))
        return {{groups, true}};
    return split(loc("%@, posting as %@"), {{groups, true}, {from, true}});
}

void NBDraftsListRow::update() {
    if (!m_message)
        return;
    TransactionScope scope(true);
    const std::string& subject = m_message->subject();
    m_subjectLayer->setString(subject.empty() ? loc("(no subject)") : QString::fromStdString(subject));
    m_spans = spansFor(*m_message, m_onlyPersonality ? m_onlyPersonality() : std::nullopt);
    static_cast<SpansLayer*>(m_nameAndGroupLayer.get())->setSpans(m_spans);
    QString preview = QString::fromStdString(m_message->body()->utf8());
    // U+FFFC stands for an attachment and has no text to show. Line breaks become spaces so that
    // short lines do not use up the preview: "a", a break and "b" read "a b".
    preview.remove(QChar(0xFFFC));
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_contentsPreviewLayer->setString(preview);
    keyOrSelectionChanged();
}

// Only the selection changes the colours; the key state is not read. update() and the constructor
// call this too, so a new row has its colours before any selection change.
void NBDraftsListRow::keyOrSelectionChanged() {
    TransactionScope scope(true);
    const bool selected = isSelected();
    m_subjectLayer->setForegroundColor(selected ? Qt::white : Qt::black);
    m_contentsPreviewLayer->setForegroundColor(selected ? Qt::white : Qt::black);
    static_cast<SpansLayer*>(m_nameAndGroupLayer.get())->setColor(selected ? Qt::white : Qt::gray);
}

void NBDraftsListRow::layoutSublayers() {
    ZCListRow::layoutSublayers();
    TransactionScope scope(true);
    const double width = bounds().width();
    // A row 400 wide gives the subject 250 and the other two texts 380. A row 100 wide would give
    // the subject -50, which the maximum turns into 0.
    m_subjectLayer->setBounds(QRectF(0, 0, std::max(0.0, width - 150), 14));
    m_nameAndGroupLayer->setBounds(QRectF(0, 0, std::max(0.0, width - 20), 14));
    m_nameAndGroupLayer->setPosition(QPointF(10, 45));
    m_contentsPreviewLayer->setBounds(QRectF(0, 0, std::max(0.0, width - 20), 36));
    m_contentsPreviewLayer->setPosition(QPointF(10, 5));
    m_separator->setBounds(QRectF(0, 0, width, 1));
}

bool NBDraftsListRow::layerMouseDown(const LayerMouseEvent& event, QPointF) {
    // Only a count of exactly 2 opens the draft, so a third quick click does not open it again.
    // Other presses are reported as not handled.
    if (event.clickCount != 2 || !m_doubleClicked)
        return false;
    m_doubleClicked(*this);
    return true;
}

// Reads the layer and not the message, so it gives the text as shown, with the placeholder for an
// empty subject.
QString NBDraftsListRow::subjectText() const {
    return m_subjectLayer->string();
}

// In the row's own coordinates, as the layer is a direct sublayer.
QRectF NBDraftsListRow::subjectFrame() const {
    return m_subjectLayer->frame();
}

// The body as update() prepared it, before the layer wraps or shortens it for display.
QString NBDraftsListRow::previewText() const {
    return m_contentsPreviewLayer->string();
}
