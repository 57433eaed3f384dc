// SPDX-License-Identifier: MIT
#include "NBItemListFileGroupRow.h"

#include "Action.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBDownloadFileGroup.h"
#include "NBFileListDownloadButton.h"
#include "NBItemListConstants.h"
#include "NBItemListImages.h"
#include "NBItemListText.h"
#include "NBItemListThreadRow.h"
#include "NBMessage.h"
#include "NBTransferFile.h"
#include "NBTransferGroup.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCLayerListView.h"
#include "ZCSegmentedPillButtonLayer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The wedge: a small grey triangle pointing up from the row's bottom edge.
class WedgeLayer : public Layer {
public:
    // The path fills exactly the 8 by 4 bounds that updateWedges gives the layer, so a change of
    // size has to be made in both places.
    void drawInContext(QPainter& painter) override {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tri;
        tri.moveTo(0, 4);
        tri.lineTo(8, 4);
        tri.lineTo(4, 0);
        tri.closeSubpath();
        painter.fillPath(tri, QColor::fromRgbF(0.243f, 0.243f, 0.243f));
        painter.restore();
    }
};

// The categories that can have a wedge: updateWedges walks this list, so a category absent from it
// never gets one. The order does not decide where a wedge stands, as that is asked of the
// selector.
const char* const kCategoryOrder[] = {NBItemListFileRowFilterImages, NBItemListFileRowFilterMusic,
                                      NBItemListFileRowFilterMovies, NBItemListFileRowFilterDiscussion};

} // namespace

// The image is made in device pixels: the icon, the gap and the font are multiplied by the list's
// scale factor, and the width follows the number's text. At scale 2 with a text 14 wide, the
// result is 44 by 18 with a 22 pixel font.
QImage NBItemListFileGroupRow::mediaIconWithImage(const QImage& image, int count) {
    const double s = ZCLayerListView::scaleFactor();
    QFont font;
    font.setBold(true);
    // A font's pixel size must be above zero, which the lower limit of 1 ensures even for a tiny
    // scale factor.
    font.setPixelSize(std::max(1, int(std::lround(11 * s))));
    const QString text = QString::number(count);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    QImage out(int(std::ceil(textWidth + 15 * s)), int(std::ceil(9 * s)),
               QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, image.width() * s, image.height() * s), image);
    // Back to blending before the text is drawn: in Source mode the soft edges of the digits would
    // replace the pixels beneath instead of mixing with them.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text box is taller than the image and starts above it, so that its middle falls on the
    // image's middle: at scale 2 it runs from -6 to 24, with the centre at 9 of 18.
    p.drawText(QRectF(15 * s, -3 * s, textWidth + 1, 15 * s), Qt::AlignLeft | Qt::AlignVCenter, text);
    return out;
}

// Runs for a new item and for a refresh of the same one. Layers already there are reused, missing
// ones are made, and those the counts no longer call for are removed, so each optional part has
// both a create and a remove branch. The base class goes first; the status of an aggregate
// transfer is settled only in the last step.
void NBItemListFileGroupRow::setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) {
    NBItemListFileRow::setListItem(item, stringEncoding);
    auto* group = dynamic_cast<NBFileGroup*>(item.get());
    if (!group) {
        platform::conditionFailed("item list row received wrong type of object");
        return;
    }
    TransactionScope scope(true);
    const double h = bounds().height();
    nameText()->setAnchorPoint(QPointF(0, 1));
    // With the anchor at the top left and y growing upwards, the name hangs from 4 below the row's
    // top edge: at y 39 in a row 43 high. The pills and totals are placed up from the bottom.
    nameText()->setPosition(QPointF(5, h - 4));
    QFont bold = nameText()->font();
    bold.setBold(true);
    nameText()->setFont(bold);
    nameText()->setFontSize(kFontSize);

    const std::vector<NBRef<NBFile>> files = group->files();
    // When the group lists no files, its own count stands in, so the triangle and the totals can
    // still appear.
    const size_t fileCount = files.empty() ? size_t(group->fileCount()) : files.size();
    // A group of one file reads as that file: it takes the file's name and loses the triangle. If
    // the count is below two but no file is listed, the name set by the base class stays.
    if (fileCount < 2) {
        if (!files.empty())
            nameText()->setString(QString::fromStdString(files.front()->name()));
        if (m_triangle) {
            m_triangle->removeFromSuperlayer();
            m_triangle.reset();
        }
    } else if (!m_triangle) {
        m_triangle = ZCDisclosureButtonLayer::create();
        m_triangle->setPosition(QPointF(8, std::floor(h / 2)));
        m_triangle->setAction(Action::named("disclosureButtonPressed:"));
        m_triangle->setTarget(actionTarget());
        m_triangle->setZPosition(1);
        // The row may have been told its disclosed state while it had no triangle, so a new one
        // starts from the remembered state.
        m_triangle->setIsDisclosed(m_disclosed);
        addSublayer(m_triangle);
    }
    setIcon(iconForFileType(group->fileType(), 32));

    const std::optional<std::vector<NBRef<NBMessage>>> discussions = group->discussions();
    // A group without a discussion list counts as having no messages, the same as an empty list.
    const size_t messageCount = discussions ? discussions->size() : 0;
    std::vector<QImage> images;
    std::vector<std::string> tags;
    // Adds an image and its tag together, which keeps the two lists in step: the selector takes
    // them as parallel lists. A count of zero adds neither, so that kind has no pill.
    auto pill = [&](uint64_t count, const char* image, const char* tag) {
        if (count == 0)
            return;
        images.push_back(mediaIconWithImage(NBItemListImages::named(image), int(count)));
        tags.emplace_back(tag);
    };
    pill(group->musicCount(), "media-music", NBItemListFileRowFilterMusic);
    pill(group->imageCount(), "media-photo", NBItemListFileRowFilterImages);
    // Unlike music and images, movies get a pill only in a group of two or more files.
    if (fileCount > 1)
        pill(group->movieCount(), "media-movie", NBItemListFileRowFilterMovies);
    pill(messageCount, "media-text", NBItemListFileRowFilterDiscussion);

    // Where the totals start: at 6 when there are no pills, otherwise 8 past the selector's right
    // edge. A selector 60 wide at x 6 ends at 66, and the totals begin at 74.
    double totalsX = 6;
    if (!images.empty()) {
        if (!m_selector) {
            m_selector = ZCSegmentedPillButtonLayer::create();
            m_selector->setAnchorPoint(QPointF(0, 0));
            m_selector->setPosition(QPointF(6, 6));
            // The callback uses this row directly, so the token is kept as a member and must not
            // outlive the row.
            m_selectorToken = m_selector->addObserver(
                "selectedTags", "MediaButtonSelectionChanged", platform::KeyValueObservingOptions::New,
                [this](const platform::KeyValueChange&, const std::string&) { selectorChanged(); });
            nameColumn()->addSublayer(m_selector);
        }
        m_selector->setImages(images);
        m_selector->setTags(tags);
        // Comes after the images and tags, since a selection refers to them. If it notifies the
        // observer with the same tags, selectorChanged finds nothing new and stops there.
        m_selector->setSelectedTags(m_visibleCategories.value_or(std::vector<std::string>()));
        totalsX = m_selector->bounds().width() + 8 + 6;
    } else if (m_selector) {
        // The observation is given up before its selector is removed. With no pills left nothing
        // can stay chosen, so the choice is then reset, which tells the observers of
        // visibleCategories.
        m_selectorToken = {};
        m_selector->removeFromSuperlayer();
        m_selector.reset();
        setVisibleCategories(std::nullopt);
    }
    // Needed even when the choice is unchanged: new counts alter the pills' widths, and the wedges
    // must move with them.
    updateWedges();

    // Totals appear once either count passes one. With the English strings, 1 file and 3 messages
    // give "1 file, 3 messages", 5 files alone give "5 files", and 1 file with 1 message gives no
    // totals.
    if (fileCount > 1 || messageCount > 1) {
        std::string filePart, messagePart;
        if (fileCount == 1)
            filePart = platform::localizedString("1 file");
        else if (fileCount > 1)
            filePart = platform::formatString(platform::localizedString("%i files").c_str(), int(fileCount));
        if (messageCount == 1)
            messagePart = platform::localizedString("1 message");
        else if (messageCount > 1)
            messagePart =
                platform::formatString(platform::localizedString("%i messages").c_str(), int(messageCount));
        std::string text = filePart;
        if (!filePart.empty() && !messagePart.empty())
            text += fillPlaceholders(platform::localizedString(", %@"), {messagePart});
        else if (filePart.empty())
            text = messagePart;
        if (!m_totals) {
            m_totals = TextLayer::create();
            m_totals->setAnchorPoint(QPointF(0, 0));
            m_totals->setFontSize(kFontSize);
            m_totals->Layer::setAction(LayerProperty::Contents, std::nullopt);
            nameColumn()->addSublayer(m_totals);
        }
        // The same two greys are set in keyOrSelectionChanged, which recolours the text between
        // refreshes; keep them equal.
        m_totals->setForegroundColor(QColor::fromRgbF(isSelected() ? 0.8f : 0.4f, isSelected() ? 0.8f : 0.4f,
                                                      isSelected() ? 0.8f : 0.4f));
        m_totals->setString(QString::fromStdString(text));
        // Measured after the string is set, as the width depends on it; rounding up and adding 2
        // leaves some slack.
        m_totals->setBounds(QRectF(0, 0, std::ceil(m_totals->preferredSize().width()) + 2, 13));
        m_totals->setPosition(QPointF(totalsX, 9));
    } else if (m_totals) {
        m_totals->removeFromSuperlayer();
        m_totals.reset();
    }
    // The cached thread lines belong to the former discussions; threadLinePositionsForRow works
    // them out again when next asked.
    m_positions.reset();
    // Calls the override below, which weighs the transfers against the new item. The base class's
    // refresh leaves the status alone for a transfer group, so it is decided here.
    if (downloadItem())
        setDownloadItem(downloadItem());
}

// A single transfer, a null item or an NBDownloadFileGroup is handled by the base class. For
// another NBTransferGroup the status is derived from its files: one running file outweighs the
// waiting ones, and waiting outweighs finished. Only the last branch hands the item to the base
// class to keep; the two before it set the status alone.
void NBItemListFileGroupRow::setDownloadItem(std::shared_ptr<NBTransferObject> item) {
    auto* aggregate = dynamic_cast<NBTransferGroup*>(item.get());
    if (!aggregate || dynamic_cast<NBDownloadFileGroup*>(item.get())) {
        NBItemListFileRow::setDownloadItem(std::move(item));
        return;
    }
    // An aggregate of the transfers of the group's files.
    bool running = false, waiting = false;
    const std::vector<std::shared_ptr<NBTransferFile>> files = aggregate->listFiles();
    for (const auto& f : files) {
        const int32_t status = f->status();
        // One running file settles the result, so the loop stops; a waiting file does not, as a
        // later one may run. File statuses 1, 5, 8 give row status 8, while 1 and 5 give 7.
        if (status == 3 || status == 8 || status == 9) {
            running = true;
            break;
        }
        if (status == 1 || status == 2 || status == 4 || status == 5)
            waiting = true;
    }
    if (running) {
        setStatus(8);
        return;
    }
    if (waiting) {
        setStatus(7);
        return;
    }
    auto* group = dynamic_cast<NBFileGroup*>(listItem().get());
    // With nothing running or waiting, the row counts as downloaded only if the transfers cover
    // every file or the group itself says so. Three such transfers in a group of five leave the
    // status as it was, unless isDownloaded holds. The 9 is set last because the base class sets a
    // status of its own from the progress.
    if (group && (files.size() == group->fileCount() || group->isDownloaded())) {
        NBItemListFileRow::setDownloadItem(std::move(item));
        setStatus(9);
    }
}

void NBItemListFileGroupRow::selectorChanged() {
    if (!m_selector)
        return;
    const std::vector<std::string>& tags = m_selector->selectedTags();
    // No choice and an empty choice are treated alike here, so an empty selection in a row without
    // a choice is not announced as a change.
    if ((!m_visibleCategories || m_visibleCategories->empty()) && tags.empty())
        return;
    if (m_visibleCategories && *m_visibleCategories == tags)
        return;
    setVisibleCategories(tags);
}

// The one place the choice changes, so observers hear of each real change once. A choice given
// here is not passed on to the selector; the next setListItem does that.
void NBItemListFileGroupRow::setVisibleCategories(std::optional<std::vector<std::string>> categories) {
    if (categories == m_visibleCategories)
        return;
    willChangeValue("visibleCategories");
    m_visibleCategories = std::move(categories);
    // The member is already empty at this point, so a notification raised by clearing the selector
    // ends in selectorChanged without a second change.
    if (!m_visibleCategories && m_selector)
        m_selector->clear();
    updateWedges();
    didChangeValue("visibleCategories");
}

// Observers can tell the two empty states apart: no choice gives a null value, while a choice
// emptied by the user gives an empty array.
platform::Value NBItemListFileGroupRow::valueForKey(std::string_view key) const {
    if (key == "visibleCategories") {
        if (!m_visibleCategories)
            return platform::Value();
        platform::Value::Array array;
        for (const std::string& c : *m_visibleCategories)
            array.emplace_back(c);
        return platform::Value(std::move(array));
    }
    return platform::Observable::valueForKey(key);
}

// Wedges are made when first needed and afterwards only hidden, so a category keeps one layer
// however often it is toggled. Without a selector all of them are hidden.
void NBItemListFileGroupRow::updateWedges() {
    for (const char* category : kCategoryOrder) {
        const bool shown = m_selector && m_visibleCategories &&
                           std::find(m_visibleCategories->begin(), m_visibleCategories->end(), category) !=
                               m_visibleCategories->end();
        auto it = m_wedges.find(category);
        if (!shown) {
            if (it != m_wedges.end())
                it->second->setHidden(true);
            continue;
        }
        if (it == m_wedges.end()) {
            auto wedge = std::make_shared<WedgeLayer>();
            wedge->setBounds(QRectF(0, 0, 8, 4));
            wedge->setAnchorPoint(QPointF(0.5, 0));
            nameColumn()->addSublayer(wedge);
            it = m_wedges.emplace(category, wedge).first;
        }
        // The selector is anchored at its left edge and the wedge at its middle, so the wedge is
        // centred on the segment's location: selector at 6, segment at 40, wedge from 42 to 50.
        it->second->setPosition(
            QPointF(m_selector->position().x() + m_selector->locationOfSegmentWithTag(category), 0));
        it->second->setHidden(false);
        it->second->setNeedsDisplay();
    }
}

bool NBItemListFileGroupRow::wedgeVisible(const std::string& category) const {
    auto it = m_wedges.find(category);
    return it != m_wedges.end() && !it->second->isHidden();
}

QString NBItemListFileGroupRow::totalsText() const {
    return m_totals ? m_totals->string() : QString();
}

void NBItemListFileGroupRow::setIsDisclosed(bool disclosed) {
    m_disclosed = disclosed;
    if (m_triangle)
        m_triangle->setIsDisclosed(disclosed);
}

void NBItemListFileGroupRow::keyOrSelectionChanged() {
    if (m_totals) {
        const float grey = isSelected() ? 0.8f : 0.4f;
        m_totals->setForegroundColor(QColor::fromRgbF(grey, grey, grey));
    }
    if (m_triangle)
        m_triangle->setIsSelected(isSelected());
    NBItemListFileRow::keyOrSelectionChanged();
}

// The index counts the group's discussion messages from 0; anything outside them gives no value.
// The lines for all messages are computed together from their depths at the first call and kept
// until a refresh or resetThreadLinePositions. An empty result is kept too, so a group without
// messages is not examined again on each call.
std::optional<std::set<int>> NBItemListFileGroupRow::threadLinePositionsForRow(long index) {
    auto* group = dynamic_cast<NBFileGroup*>(listItem().get());
    if (!m_positions) {
        std::vector<int> depths;
        if (group)
            if (auto discussions = group->discussions())
                for (const NBRef<NBMessage>& m : *discussions)
                    depths.push_back(m->threadDepth());
        m_positions = depths.empty() ? std::vector<std::optional<std::set<int>>>()
                                     : NBItemListThreadRow::computeThreadLinePositions(depths, true);
    }
    if (index < 0 || size_t(index) >= m_positions->size())
        return std::nullopt;
    return (*m_positions)[size_t(index)];
}
