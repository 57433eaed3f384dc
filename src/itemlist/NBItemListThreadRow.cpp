// SPDX-License-Identifier: MIT
#include "NBItemListThreadRow.h"

#include "Action.h"
#include "Log.h"
#include "NBItemListImages.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "TransactionScope.h"
#include "ZCDisclosureButtonLayer.h"

#include <QPainter>

#include <cmath>

// Keeps a thread row's look in step with three inputs: the messages' colour read by setListItem,
// the open flag set by setIsDisclosed, and the selection. resetBackgroundColor and
// resetMessageIcon work from these fields alone, so the fields must be set before either runs.
// Thread line positions follow a separate path: they are computed at the first request and kept
// until resetThreadLinePositions drops them.
QImage NBItemListThreadRow::messageSymbol(bool white) {
    static QImage images[2];
    QImage& image = images[white ? 1 : 0];
    if (image.isNull()) {
        image = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.fillRect(QRectF(1, 1, 14, 14), white ? QColor(Qt::white) : QColor::fromRgbF(0.75f, 0.75f, 0.75f));
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The mask has the full canvas size so that its transparent parts also clear the square
        // outside the symbol; only the symbol's alpha counts, not its colours.
        QImage mask(16, 16, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter m(&mask);
            m.drawImage(QPointF(1, 1), NBItemListImages::named("button-message"));
        }
        p.drawImage(QPointF(0, 0), mask);
    }
    return image;
}

void NBItemListThreadRow::setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) {
    NBItemListRow::setListItem(item, stringEncoding);
    auto* thread = dynamic_cast<NBMessageThread*>(item.get());
    if (!thread)
        return;
    TransactionScope scope(true);
    m_messagesColor = thread->colorFromMessages();
    resetBackgroundColor();
    const std::vector<NBRef<NBMessage>> messages = thread->messages();
    // The larger count wins: one message held and a count() of 5 gives 5, hence a triangle. A
    // negative count() is raised to 0 before the cast, which would otherwise make it huge.
    const size_t count = std::max<size_t>(messages.size(), size_t(std::max(thread->count(), 0)));
    if (count == 1 && !messages.empty())
        setStatus(messages.front()->read() ? 3 : 1);
    else
        setStatus(thread->status());
    if (indexPath().length() <= 1)
        resetMessageIcon();
    if (count < 2) {
        if (m_triangle) {
            m_triangle->removeFromSuperlayer();
            m_triangle.reset();
        }
    } else if (!m_triangle) {
        m_triangle = ZCDisclosureButtonLayer::create();
        m_triangle->setPosition(QPointF(8, std::floor(bounds().height() / 2)));
        m_triangle->setAction(Action::named("disclosureButtonPressed:"));
        // The target is read only when the triangle is made, so setActionTarget has to come before
        // the fill that makes it.
        m_triangle->setTarget(actionTarget());
        m_triangle->setZPosition(1);
        m_triangle->setIsSelected(isSelected());
        // A row opened while its thread still counted one message has no
        // triangle yet: the one it gets now shows it open.
        m_triangle->setIsDisclosed(m_open);
        m_triangle->setNeedsDisplay();
        addSublayer(m_triangle);
    }
}

// Answers from the triangle, so a row without one is not disclosed even while m_open is true.
bool NBItemListThreadRow::isDisclosed() const {
    return m_triangle && m_triangle->isDisclosed();
}

void NBItemListThreadRow::setIsDisclosed(bool disclosed) {
    if (m_triangle)
        m_triangle->setIsDisclosed(disclosed);
    m_open = disclosed;
    resetBackgroundColor();
    resetMessageIcon();
}

void NBItemListThreadRow::keyOrSelectionChanged() {
    NBItemListRow::keyOrSelectionChanged();
    if (m_triangle)
        m_triangle->setIsSelected(isSelected());
    if (indexPath().length() <= 1)
        resetMessageIcon();
}

void NBItemListThreadRow::resetMessageIcon() {
    const bool white = isSelected() || itemColor().isValid() || (m_messagesColor && !m_open);
    setIcon(messageSymbol(white));
}

// An item colour, an open thread or a selection takes precedence over the messages' colour; 0
// means there is none. Otherwise 0xFF8000 unpacks to red 255, green 128, blue 0.
void NBItemListThreadRow::resetBackgroundColor() {
    if (itemColor().isValid() || !m_messagesColor || m_open || isSelected()) {
        NBItemListRow::resetBackgroundColor();
        return;
    }
    const QColor colour((m_messagesColor >> 16) & 0xff, (m_messagesColor >> 8) & 0xff,
                        m_messagesColor & 0xff);
    setBackgroundColor(shadeForAlternation(colour));
}

std::vector<std::optional<NBItemListThreadRow::Positions>>
NBItemListThreadRow::computeThreadLinePositions(const std::vector<int>& depths, bool fillFirst) {
    std::vector<int> d = depths;
    if (fillFirst)
        d.insert(d.begin(), 0);
    std::vector<std::optional<Positions>> entries(d.size());
    if (d.empty())
        return entries;
    Positions lines;
    int f = d.back();
    // Walks upwards with f as the depth of the row below and l as that of row j. The index is
    // signed because a single row starts it at -1.
    for (long j = long(d.size()) - 2; j >= 0; --j) {
        const int l = d[size_t(j)];
        if (l > f)
            lines.insert(f - 1);
        // A line ends at the row whose depth equals its position. For depths 0, 1, 2, 3, 2 the
        // last row opens position 1, rows 2 to 4 carry it, and row 1 ends it.
        lines.erase(f);
        if (!lines.empty())
            entries[size_t(j) + 1] = lines;
        f = l;
    }
    // The first row never gets an entry, so the added depth-0 row takes that place and is dropped
    // again, leaving one entry per given depth.
    if (fillFirst)
        entries.erase(entries.begin());
    return entries;
}

std::optional<NBItemListThreadRow::Positions> NBItemListThreadRow::threadLinePositionsForRow(long index) {
    auto* thread = dynamic_cast<NBMessageThread*>(listItem().get());
    if (!m_positions) {
        std::vector<int> depths;
        if (thread)
            for (const NBRef<NBMessage>& m : thread->messages())
                depths.push_back(m->threadDepth());
        if (depths.empty())
            platform::conditionFailed("thread.messages shouldn't be empty");
        m_positions = computeThreadLinePositions(depths, false);
    }
    if (index < 0 || size_t(index) >= m_positions->size())
        return std::nullopt;
    return (*m_positions)[size_t(index)];
}
