// SPDX-License-Identifier: MIT
#include "NBThreadOverviewView.h"

#include "Formatting.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBPoster.h"
#include "TextEncoding.h"

#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kBoxFill = QColor::fromRgbF(242 / 255.f, 242 / 255.f, 242 / 255.f);
const QColor kBoxOutline = QColor::fromRgbF(194 / 255.f, 194 / 255.f, 194 / 255.f);
const QColor kGreyText = QColor::fromRgbF(135 / 255.f, 135 / 255.f, 135 / 255.f);

// Text wider than the column is cut at its right end and finished with an ellipsis, measured in
// the same font it will be drawn with.
QString elided(const QFont& font, const std::string& text, double width) {
    return QFontMetricsF(font).elidedText(QString::fromStdString(text), Qt::ElideRight, width);
}

// The two status marks, drawn at 12 × 12.
void drawRepliedMark(QPainter& painter, const QRectF& r) {
    // The painter is shared with the rest of the row, so its pen and render hints are saved here
    // and restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(90, 110, 140), 1.6);
    painter.setPen(pen);
    QPainterPath arrow;
    arrow.moveTo(r.right() - 1.5, r.bottom() - 2);
    arrow.cubicTo(r.right() - 1.5, r.top() + 4, r.left() + 6, r.top() + 4, r.left() + 2.5, r.top() + 5.5);
    painter.drawPath(arrow);
    QPainterPath head;
    head.moveTo(r.left() + 1, r.top() + 5.5);
    head.lineTo(r.left() + 5.5, r.top() + 2);
    head.lineTo(r.left() + 5.5, r.top() + 9);
    head.closeSubpath();
    // fillPath ignores the current pen and brush, so the head is given the pen's colour to match
    // the shaft.
    painter.fillPath(head, pen.color());
    painter.restore();
}

// Insetting the 12 × 12 square by 2.5 on each side leaves a disc 7 across, centred in the mark.
void drawUnreadMark(QPainter& painter, const QRectF& r) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 90, 190), 0.8));
    painter.setBrush(QColor(90, 150, 240));
    painter.drawEllipse(r.adjusted(2.5, 2.5, -2.5, -2.5));
    painter.restore();
}

} // namespace

NBThreadOverviewView::NBThreadOverviewView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and rows would not
    // underline on hover.
    setMouseTracking(true);
    setAutoFillBackground(false);
}

// Takes its own list of the thread's messages, and every row index in this class refers to that
// list. Messages that join the thread later show up only after another call. A null thread gives
// an empty list and a blank white view.
void NBThreadOverviewView::setThread(const NBRef<NBMessageThread>& thread) {
    m_thread = thread;
    m_messages = thread ? thread->messages() : std::vector<NBRef<NBMessage>>{};
    if (thread && m_messages.empty())
        platform::conditionFailed("thread's messages aren't loaded");
    // The 8 is the box's inner padding and the 32 its outer margin of 16 above and below, as
    // painted in paintEvent. Four messages need 4 × 15 + 8 + 32 = 100.
    m_minimumHeight = static_cast<double>(m_messages.size()) * kRowHeight + 8 + 32;
    update();
}

// Poster and subject are decoded again on each paint, so a repaint is all that a new encoding
// needs.
void NBThreadOverviewView::setEncoding(uint64_t encoding) {
    m_encoding = encoding;
    update();
}

// Repaints just the row that loses the underline and the row that gains it. The early return keeps
// mouse moves within one row from causing any painting.
void NBThreadOverviewView::setSelectedRow(int32_t row) {
    if (row == m_selectedRow)
        return;
    if (m_selectedRow >= 0)
        update(rectOfMessageAtIndex(m_selectedRow).adjusted(-8, 0, 8, 1).toAlignedRect());
    m_selectedRow = row;
    if (row >= 0)
        update(rectOfMessageAtIndex(row).adjusted(-8, 0, 8, 1).toAlignedRect());
}

// The geometry that painting, hit testing and partial updates share. The box starts at 16, and
// rows sit 8 further in and 4 further down, so row 2 has its top at 20 + 15 × 2 = 50. The index
// isn't checked against the list.
QRectF NBThreadOverviewView::rectOfMessageAtIndex(int32_t index) const {
    return QRectF(24, 20 + kRowHeight * index, width() - 48, kRowHeight);
}

// QRectF::contains counts the edges as inside, so a point on the line between two rows, such as y
// = 35, belongs to the upper one, which is tried first.
int32_t NBThreadOverviewView::rowAtPoint(const QPointF& point) const {
    for (int32_t i = 0; i < static_cast<int32_t>(m_messages.size()); ++i)
        if (rectOfMessageAtIndex(i).contains(point))
            return i;
    return -1;
}

// Falls back to the text as it came when it can't be decoded in the chosen encoding, so a wrong
// choice never blanks a column.
std::string NBThreadOverviewView::reencoded(const std::string& text) const {
    if (m_encoding == 0 || m_encoding == platform::ISOLatin1StringEncoding)
        return text;
    return util::decodeWithEncoding(text, static_cast<platform::StringEncoding>(m_encoding)).value_or(text);
}

void NBThreadOverviewView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QRectF dirty = event->rect();
    painter.fillRect(dirty, Qt::white);
    if (!m_thread || m_messages.empty())
        return;
    const double n = static_cast<double>(m_messages.size());
    QRectF box(16, 16, width() - 32, n * kRowHeight + 8);
    // A dirty area at least 6 inside the box can't touch the outline or the corners of radius 5,
    // so a flat fill replaces the antialiased path.
    if (box.adjusted(6, 6, -6, -6).contains(dirty)) {
        painter.fillRect(dirty, kBoxFill);
    } else {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the outline on pixel centres, and the pen of width 0 is
        // cosmetic, one pixel wide at any scale.
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.fillPath(path, kBoxFill);
        painter.setPen(QPen(kBoxOutline, 0));
        painter.drawPath(path);
        painter.restore();
    }
    for (int32_t i = 0; i < static_cast<int32_t>(m_messages.size()); ++i) {
        QRectF row = rectOfMessageAtIndex(i);
        // The test uses the same 7 points of widening as the colour label in drawRow, so a label
        // is redrawn even when just its end is dirty.
        if (row.adjusted(-7, 0, 7, 0).intersects(dirty))
            drawRow(painter, *m_messages[static_cast<size_t>(i)], row, i == m_selectedRow);
    }
}

void NBThreadOverviewView::drawRow(QPainter& painter, const NBMessage& message, const QRectF& row,
                                   bool underlined) {
    // Colour 0 means no label. Otherwise the value is read as 0xRRGGBB: 0xFF8000 gives red 255,
    // green 128 and blue 0.
    if (uint32_t c = message.color())
        painter.fillRect(
            row.adjusted(-7, 0, 7, 0),
            QColor::fromRgbF(((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f));
    QRectF mark(row.x(), row.y() + 1, 12, 12);
    // A replied message shows the arrow even if it is unread, as there is room for one mark.
    if (message.replied())
        drawRepliedMark(painter, mark);
    else if (!message.read())
        drawUnreadMark(painter, mark);

    std::string poster;
    // The poster column stays empty when the message has no poster id or the id doesn't lead to an
    // NBPoster.
    if (auto id = message.posterid())
        if (auto p = refCast<NBPoster>(id->object()))
            poster = reencoded(p->name());
    std::string subject = reencoded(message.subject());
    QString date;
    if (auto posted = message.postDate())
        date =
            QLocale(QLocale::English)
                .toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*posted)), QLocale::ShortFormat);
    std::string size = util::approximateFileSizeWithDouble(static_cast<double>(message.sizeBytes()));

    QFont bold = font();
    bold.setPixelSize(11);
    bold.setBold(true);
    bold.setUnderline(underlined);
    QFont regular = bold;
    regular.setBold(false);
    // The columns share what is left after the 24 point margins and 20 for the mark. At a width of
    // 500, e is 432, the widths are 60, 276, 60 and 21, and the columns start at 44, 108, 388 and
    // 452.
    const double e = (width() - 48) - 20;
    const double widths[4] = {std::floor(0.15 * e) - 4, std::floor(0.65 * e) - 4, std::floor(0.15 * e) - 4,
                              std::floor(0.05 * e)};
    double x = 44;
    // Each call moves x past the column it returns, so the columns must be asked for once each and
    // from left to right.
    auto column = [&](int i) {
        QRectF r(x, row.y(), widths[i], kRowHeight);
        x += widths[i] + 4;
        return r;
    };
    QRectF r = column(0);
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(bold);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, elided(bold, poster, r.width()));
    r = column(1);
    painter.setFont(regular);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, elided(regular, subject, r.width()));
    r = column(2);
    painter.setPen(kGreyText);
    painter.setFont(bold);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, date);
    r = column(3);
    painter.drawText(r, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(size));
}

void NBThreadOverviewView::mouseMoveEvent(QMouseEvent* event) {
    int32_t row = rowAtPoint(event->position());
    setSelectedRow(row);
    if (row >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void NBThreadOverviewView::leaveEvent(QEvent*) {
    setSelectedRow(-1);
    unsetCursor();
}

void NBThreadOverviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The row is found again from the press itself, so the action runs with selectedRow()
        // matching the click even if no move event came first.
        setSelectedRow(rowAtPoint(event->position()));
        if (m_selectedRow != -1 && m_action)
            m_action(*this);
    }
}
