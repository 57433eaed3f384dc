// SPDX-License-Identifier: MIT
#include "NBGroupListCategoryCell.h"

#include "DateStyleFormatter.h"
#include "ImageStates.h"
#include "LocalizedStrings.h"
#include "NBFormatter.h"
#include "NBGroupListImages.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupBrowserModel.h"
#include "ZCDragPasteboard.h"
#include "ZCDragSession.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdlib>

namespace {

// Draws one newsgroup as a large icon, a table of facts and an open button, all inside a single
// widget. Painting also stores where the icon and the button landed, and the mouse handlers test
// against those rectangles, so they follow the latest paint. A left press on the button is tracked
// until the release, which runs the open handler if the pointer is still on it. A left press on
// the icon is only remembered, until enough movement turns it into a drag.
QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

QString number(int64_t value) {
    return QString::fromStdString(util::NBFormatter::formattedNumber(value));
}

} // namespace

NBGroupListCategoryCell::NBGroupListCategoryCell(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setMinimumWidth(200);
}

NBGroupListCategoryCell::~NBGroupListCategoryCell() = default;

// Null is accepted and leaves the cell blank. The pressed look is dropped so it doesn't carry over
// to the new group.
void NBGroupListCategoryCell::setNewsgroup(std::shared_ptr<NBNewsgroup> group) {
    m_newsgroup = std::move(group);
    m_buttonSelected = false;
    update();
}

QFont NBGroupListCategoryCell::labelFont() const {
    QFont font = this->font();
    font.setPixelSize(12);
    return font;
}

QFont NBGroupListCategoryCell::factsFont() const {
    QFont font = this->font();
    font.setPixelSize(11);
    return font;
}

QFont NBGroupListCategoryCell::buttonFont() const {
    QFont font = this->font();
    font.setPixelSize(11);
    return font;
}

// Measures the translated labels, so the column follows the language. The extra 4 is the gap
// before the values, which paintEvent takes off again when it places a label.
double NBGroupListCategoryCell::categoryTabWidth() const {
    QFontMetricsF metrics(labelFont());
    double widest = 0;
    for (const char* label : {"name", "msgs", "last read", "new msgs"})
        widest = std::max(widest, metrics.horizontalAdvance(localized(label)));
    return 4 + widest;
}

// Breaks a long name after its dots, filling each line as far as it goes; a part between dots is
// never split. start is where the current line begins and p where the part being tested begins.
// With room for 12 equally wide characters, comp.lang.python.announce becomes "comp.lang.",
// "python." and "announce".
QString NBGroupListCategoryCell::newsgroupNameWrapped(const QString& name, double width, const QFont& font) {
    QFontMetricsF metrics(font);
    QString result;
    qsizetype start = 0, p = 0;
    while (p < name.size()) {
        qsizetype dot = name.indexOf(QLatin1Char('.'), p);
        // After the last dot the name's final character ends the part, so the last part is
        // measured too.
        if (dot < 0)
            dot = name.size() - 1;
        if (metrics.horizontalAdvance(name.mid(start, dot - start + 1)) > width) {
            result += name.mid(start, p - start);
            result += QStringLiteral("\n\t\t");
            start = p;
        }
        p = dot + 1;
    }
    // The loop writes a line only when it breaks, so the final line, or a name that fits whole, is
    // added here.
    result += name.mid(start);
    return result;
}

// Pairs come in display order. A group that was never opened shows only its name and message
// count.
std::vector<std::pair<QString, QString>> NBGroupListCategoryCell::facts() const {
    std::vector<std::pair<QString, QString>> lines;
    if (!m_newsgroup)
        return lines;
    // The 16 is the 8-point margin on both sides that paintEvent uses. The floor of 40 keeps a
    // positive width for wrapping in a narrow cell.
    const double nameWidth = std::max(40.0, width() - categoryTabWidth() - 16);
    lines.emplace_back(localized("name"), newsgroupNameWrapped(QString::fromStdString(m_newsgroup->name()),
                                                               nameWidth, factsFont()));
    const std::optional<double> opened = m_newsgroup->lastOpened();
    if (opened) {
        DateStyleFormatter formatter;
        formatter.setStyles(DateStyle::Short, DateStyle::None);
        lines.emplace_back(localized("last read"), formatter.format(*opened));
    }
    lines.emplace_back(localized("msgs"), number(m_newsgroup->headerCount()));
    if (opened && m_newsgroup->unloadedHeaderCount() > 0)
        lines.emplace_back(localized("unloaded"), number(m_newsgroup->unloadedHeaderCount()));
    // A last index of 1500 with 1480 seen gives 20 new messages; zero or less drops the line.
    const int64_t fresh = m_newsgroup->lastIndex() - m_newsgroup->lastSeenIndex();
    if (opened && fresh > 0)
        lines.emplace_back(localized("new msgs"), number(fresh));
    return lines;
}

// Returns early when nothing changes, so moves during tracking don't repaint each time.
void NBGroupListCategoryCell::setButtonSelected(bool selected) {
    if (m_buttonSelected == selected)
        return;
    m_buttonSelected = selected;
    // The margin of 2 takes in the outline's smoothed edge.
    update(m_buttonRect.toAlignedRect().adjusted(-2, -2, 2, 2));
}

void NBGroupListCategoryCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().base());
    if (!m_newsgroup)
        return;
    const double w = width();
    QImage icon = NBGroupListImages::named("Group-large");
    m_iconRect = QRectF(std::floor((w - 128) / 2), 30, 128, 128);
    p.drawImage(m_iconRect, hasFocus() ? controls::selectedImage(icon) : icon);

    // Labels end at the tab stop, values start there; wrapped name lines
    // continue in the value column.
    const double tab = categoryTabWidth();
    QFontMetricsF metrics(factsFont());
    const double lineHeight = std::ceil(metrics.height());
    // The icon ends at 30 + 128 = 158, so the facts start 11 points below it.
    double y = 169;
    p.setFont(factsFont());
    for (const auto& [label, value] : facts()) {
        // Must split on the same separator that newsgroupNameWrapped inserts. The label is drawn
        // once, beside the first part, while y moves on for every part.
        const QStringList parts = value.split(QStringLiteral("\n\t\t"));
        p.setPen(QColor(128, 128, 128));
        p.drawText(QRectF(8, y, tab - 4, lineHeight), Qt::AlignRight | Qt::AlignVCenter, label);
        p.setPen(palette().text().color());
        for (const QString& part : parts) {
            p.drawText(QRectF(8 + tab, y, w - 16 - tab, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, part);
            y += lineHeight;
        }
    }

    // The Open Newsgroup pill, centred in a 19-point band under the facts.
    const QString title = localized("Open Newsgroup");
    QFontMetricsF buttonMetrics(buttonFont());
    const double lw = std::ceil(buttonMetrics.horizontalAdvance(title));
    // The title gets 16 points on each side: in a cell 300 wide, a title of 90 makes a pill of 122
    // at x 89. Its y follows the facts, so a wrapped name pushes it down.
    m_buttonRect = QRectF(std::floor((w - lw - 32) / 2), y + 8, lw + 32, 19);
    // Half a point inwards puts the one-point pen on whole pixel rows, which keeps the straight
    // edges sharp.
    QRectF outline = m_buttonRect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath pill;
    pill.addRoundedRect(outline, outline.height() / 2, outline.height() / 2);
    QLinearGradient gradient(outline.topLeft(), outline.bottomLeft());
    // The pressed pill is shaded the other way round, darker at the top.
    if (m_buttonSelected) {
        gradient.setColorAt(0, QColor::fromRgbF(0.753f, 0.753f, 0.753f));
        gradient.setColorAt(1, QColor::fromRgbF(0.949f, 0.949f, 0.949f));
    } else {
        gradient.setColorAt(0, Qt::white);
        gradient.setColorAt(1, QColor::fromRgbF(0.863f, 0.863f, 0.863f));
    }
    p.fillPath(pill, gradient);
    p.setPen(QPen(QColor::fromRgbF(0.6f, 0.6f, 0.6f), 1));
    p.drawPath(pill);
    p.setFont(buttonFont());
    p.setPen(Qt::black);
    p.drawText(outline.adjusted(16, 0, -16, 0), Qt::AlignCenter, title);
}

void NBGroupListCategoryCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_buttonRect.contains(event->position())) {
        // Stays set until the release, even while the pointer is off the button.
        m_tracking = true;
        setButtonSelected(true);
        return;
    }
    if (event->button() == Qt::LeftButton && m_newsgroup && m_iconRect.contains(event->position())) {
        m_iconPress = event->position();
        return;
    }
    QWidget::mousePressEvent(event);
}

void NBGroupListCategoryCell::mouseMoveEvent(QMouseEvent* event) {
    if (m_tracking) {
        // Sliding off the button lifts it and sliding back presses it again.
        setButtonSelected(m_buttonRect.contains(event->position()));
        return;
    }
    if (m_iconPress) {
        // More than 2 points either way makes the press a drag.
        const QPointF moved = event->position() - *m_iconPress;
        if (std::abs(moved.x()) > 2 || std::abs(moved.y()) > 2) {
            // Cleared before the drag starts, so later moves can't start a second one from the
            // same press.
            m_iconPress.reset();
            startIconDrag();
        }
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void NBGroupListCategoryCell::startIconDrag() {
    if (!m_newsgroup)
        return;
    const QString name = QString::fromStdString(m_newsgroup->name());
    // The same plain form as the browser's entries, which the sidebar reads.
    auto data = std::make_unique<QMimeData>();
    ZCDragPasteboard::write(*data,
                            {{QString::fromLatin1(NBNewsgroupBrowserModel::kDragType), QStringList{name}}});
    data->setText(name);
    auto [image, offset] = NBGroupListImages::dragImage(1, name);
    // The hot spot is the offset with its sign turned: an offset of -12 puts it 12 points into the
    // image.
    const QPoint hotSpot(static_cast<int>(-offset.width()), static_cast<int>(-offset.height()));
    // Serves when no other session has been set, and lives only until this call returns.
    ZCQtDragSession real;
    ZCDragSession& session = m_dragSession ? *m_dragSession : static_cast<ZCDragSession&>(real);
    session.run(*this, std::move(data), ZCDragSession::Copy, image, hotSpot);
}

void NBGroupListCategoryCell::mouseReleaseEvent(QMouseEvent* event) {
    m_iconPress.reset();
    if (!m_tracking) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_tracking = false;
    // Has to be worked out before the next line clears the pressed state.
    const bool open = m_buttonSelected && m_buttonRect.contains(event->position());
    setButtonSelected(false);
    // Called last, with tracking already reset, so the handler finds the cell idle.
    if (open && m_open)
        m_open();
}
