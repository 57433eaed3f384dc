// SPDX-License-Identifier: MIT
#include "NBItemListFileSubrow.h"

#include "ZCMainThreadCheck.h"
#include "ZCScrubberLayer.h"

#include "Action.h"
#include "AppFolders.h"
#include "NBFile.h"
#include "NBFileListDownloadButton.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCSublistCollapseButton.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A 12-point circle in the row's tint with its glyph inside.
QImage circledImage(bool light, const std::function<void(QPainter&, const QColor&)>& glyph) {
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = light ? QColor(70, 110, 180) : QColor(Qt::white);
    p.setPen(QPen(c, 1));
    // The pen is 1 wide and centred on the outline, so the half-point inset keeps the whole stroke
    // inside the 12 by 12 image.
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    glyph(p, c);
    return image;
}

QImage playImage(bool light) {
    return circledImage(light, [](QPainter& p, const QColor& c) {
        QPainterPath tri;
        tri.moveTo(4.5, 3);
        tri.lineTo(9, 6);
        tri.lineTo(4.5, 9);
        tri.closeSubpath();
        p.fillPath(tri, c);
    });
}

QImage stopImage(bool light) {
    return circledImage(light, [](QPainter& p, const QColor& c) { p.fillRect(QRectF(4, 4, 4, 4), c); });
}

} // namespace

// Switches the row between its play and stop looks. The scrubber exists only while the row plays:
// it is made on the start and removed on the stop. A repeated call with the same state does
// nothing, and a row without a play button still records the state.
void NBItemListFileSubrow::setPlaying(bool playing) {
    listview::checkMainThread(__func__);
    if (playing == m_playing)
        return;
    m_playing = playing;
    TransactionScope scope(true);
    if (m_playButton)
        m_playButton->setContents(playing ? stopImage(!inGroup()) : playImage(!inGroup()));
    if (playing && !m_scrubber && nameColumn()) {
        m_scrubber = ZCScrubberLayer::create();
        m_scrubber->setAction(Action::named("musicScrubberClicked:"));
        m_scrubber->setTarget(actionTarget());
        m_scrubber->setAnchorPoint(QPointF(0, 0));
        const QRectF name = nameColumn()->bounds();
        // The scrubber takes the right part of the name column and stops 22 short of its edge,
        // clear of the play button: in a column 200 wide it runs from 90 to 178, and the button
        // from 185 to 197. Below a width of 40 it shrinks to nothing instead of going negative.
        // layoutSublayers repeats this formula, so change both.
        m_scrubber->setFrame(QRectF(name.width() * 0.45, 4, std::max(0.0, name.width() * 0.55 - 22), 12));
        nameColumn()->addSublayer(m_scrubber);
    }
    if (!playing && m_scrubber) {
        m_scrubber->removeFromSuperlayer();
        m_scrubber.reset();
    }
}

// Stripes alternate by odd and even index, in dark greys inside a group and in pale blue and white
// outside.
QColor NBItemListFileSubrow::rowColor(bool inGroup, uint64_t index) {
    if (inGroup)
        return index % 2 ? QColor(70, 70, 70) : QColor(62, 62, 62);
    return index % 2 ? QColor(236, 242, 254) : QColor(Qt::white);
}

void NBItemListFileSubrow::setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) {
    auto* file = dynamic_cast<NBFile*>(item.get());
    // Set before anything else, because textColor and resetBackgroundColor both read it; it
    // follows the new item even if that is not a file.
    m_hasColor = item && item->color() != 0;
    NBItemListFileRow::setListItem(item, stringEncoding);
    if (!file)
        return;
    TransactionScope scope(true);
    if (inGroup()) {
        const std::string grouped = file->groupedName();
        // Inside a group the file's shorter grouped name is preferred, with the full name as the
        // fallback when there is none.
        nameText()->setString(QString::fromStdString(grouped.empty() ? file->name() : grouped));
        if (!m_collapseButton) {
            m_collapseButton = ZCSublistCollapseButton::create();
            m_collapseButton->setPosition(QPointF(8, std::floor(bounds().height() / 2)));
            m_collapseButton->setAction(Action::named("sublistCollapseButtonPressed:"));
            m_collapseButton->setTarget(actionTarget());
            m_collapseButton->setZPosition(1);
            // Starts hidden; making it here only ensures that rows in a group have one for
            // setCollapseButtonActive to act on.
            m_collapseButton->setHidden(true);
            m_collapseButton->setUnselectedFillColor(Qt::white);
            addSublayer(m_collapseButton);
        }
    }
    setTextColor(textColor());
    setIcon(iconForFileType(file->type(), 16));
    const auto& music = util::AppFolders::musicFileTypes();
    // The play button is made once, for file types listed as music. The name text is narrowed in
    // the same branch, so a refresh with the button in place does not take off another 16.
    if (!m_playButton && std::find(music.begin(), music.end(), file->type()) != music.end()) {
        m_playButton = ZCButtonLayer::create();
        m_playButton->setBounds(QRectF(0, 0, 12, 12));
        m_playButton->setContents(playImage(!inGroup()));
        m_playButton->setAction(Action::named("musicRowPlayButtonPressed:"));
        m_playButton->setTarget(actionTarget());
        m_playButton->setAnchorPoint(QPointF(1, 0));
        // Anchored at its right edge, the button ends 3 short of the column's edge;
        // layoutSublayers puts it back there after a resize.
        m_playButton->setPosition(QPointF(nameColumn()->bounds().width() - 3, 3));
        nameColumn()->addSublayer(m_playButton);
        QRectF b = nameText()->bounds();
        nameText()->setBounds(QRectF(0, 0, std::max(0.0, b.width() - 16), b.height()));
    }
    // The base class makes the download button in its usual size. These rows need it 12 square,
    // and its image is then renewed for that size. The width check keeps this from being repeated
    // on every refresh.
    if (m_button && m_button->bounds().width() != 12) {
        m_button->setBounds(QRectF(0, 0, 12, 12));
        m_button->updateButtonImage();
    }
    resetBackgroundColor();
}

// White suits a selected row and the dark stripes of a group. A row whose item has a colour of its
// own is not on a dark stripe, so it takes black until selected.
QColor NBItemListFileSubrow::textColor() const {
    if (isSelected() || (inGroup() && !m_hasColor))
        return Qt::white;
    return Qt::black;
}

void NBItemListFileSubrow::keyOrSelectionChanged() {
    NBItemListFileRow::keyOrSelectionChanged();
    // The colour depends on the selection, so it is worked out again after the base class has
    // handled the change.
    setTextColor(textColor());
    if (m_collapseButton)
        m_collapseButton->setIsSelected(isSelected());
}

void NBItemListFileSubrow::resetBackgroundColor() {
    // A selected row or one with its own colour leaves the background to the base class; the
    // others get a stripe.
    if (m_hasColor || isSelected()) {
        NBItemListRow::resetBackgroundColor();
        return;
    }
    const auto& indexes = indexPath().indexes();
    // Only the last index counts, the place within the group or the list: path 4, 3 is an odd row
    // and takes the lighter of the two greys. An empty path counts as index 0.
    setBackgroundColor(rowColor(inGroup(), indexes.empty() ? 0 : indexes.back()));
}

void NBItemListFileSubrow::setIndexPath(const ZCIndexPath& path) {
    NBItemListFileRow::setIndexPath(path);
    TransactionScope scope(true);
    if (!isSelected()) {
        const auto& indexes = path.indexes();
        // The stripe depends on the place, so it changes with the path: a plain row moving from 4
        // to 5 at the top level goes from white to pale blue. A path longer than one index means a
        // row inside a group.
        setBackgroundColor(rowColor(path.length() > 1, indexes.empty() ? 0 : indexes.back()));
    }
}

void NBItemListFileSubrow::layoutSublayers() {
    // The base class lays out first, since the positions below are read from the row's and the
    // name column's current bounds.
    NBItemListFileRow::layoutSublayers();
    TransactionScope scope(true);
    if (m_collapseButton)
        m_collapseButton->setPosition(QPointF(8, std::floor(bounds().height() / 2)));
    if (m_playButton && nameColumn())
        m_playButton->setPosition(QPointF(nameColumn()->bounds().width() - 3, 3));
    if (m_scrubber && nameColumn()) {
        const QRectF name = nameColumn()->bounds();
        m_scrubber->setFrame(QRectF(name.width() * 0.45, 4, std::max(0.0, name.width() * 0.55 - 22), 12));
    }
}

// Only rows that were set up inside a group have this button, so for others the call has no
// effect.
void NBItemListFileSubrow::setCollapseButtonActive(bool active) {
    if (m_collapseButton)
        m_collapseButton->setIsActive(active);
}
