// SPDX-License-Identifier: MIT
#include "NBFileAttachmentCell.h"

#include "Formatting.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Builds the label and fixed size of an attached file's cell, then paints icon and label into the
// frame it is given. Each setter ends in buildLabel(), so the label and width are current before
// cellSize() or draw() reads them. Measuring and drawing share one font, a point below the
// application's but at least 8, so the measured width fits the drawn text.
QFont labelFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(8.0, font.pointSizeF() - 1));
    font.setUnderline(true);
    return font;
}

} // namespace

void NBFileAttachmentCell::setFilename(std::string filename) {
    m_filename = std::move(filename);
    buildLabel();
}

// An empty name is filled from the path: "/tmp/a/report.pdf" gives "report.pdf", and a path
// without a slash is used whole. A name already set is kept, including one taken from an earlier
// path.
void NBFileAttachmentCell::setFilePath(std::string path) {
    m_filePath = std::move(path);
    if (m_filename.empty()) {
        auto slash = m_filePath.rfind('/');
        setFilename(slash == std::string::npos ? m_filePath : m_filePath.substr(slash + 1));
    } else {
        buildLabel();
    }
}

void NBFileAttachmentCell::setSizeBytes(uint64_t size) {
    m_sizeBytes = size;
    buildLabel();
}

void NBFileAttachmentCell::buildLabel() {
    m_label = m_filename + " (" + util::approximateFileSizeWithDouble(static_cast<double>(m_sizeBytes)) + ")";
    double s = QFontMetricsF(labelFont()).horizontalAdvance(QString::fromStdString(m_label));
    // The 4 extra points are the label's 2-point margins. A text of 97.3 points gives 98 + 4 =
    // 102; one of 146.5 would pass 150, so the width stops there and draw() elides the label.
    m_width = s + 4 > kMaxWidth ? kMaxWidth : std::ceil(s) + 4;
}

QSizeF NBFileAttachmentCell::cellSize(double) const {
    // The height is 32 for the icon plus 16 for the label line below it.
    return {m_width, 48};
}

void NBFileAttachmentCell::draw(QPainter& painter, const QRectF& frame) const {
    // Matching by extension needs just the name, so the file itself is not opened.
    QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(m_filename), QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    QRectF iconRect(frame.x() + (frame.width() - 32) / 2, frame.y(), 32, 32);
    if (!icon.isNull()) {
        icon.paint(&painter, iconRect.toRect());
    } else {
        // A drawn page with a folded corner when the desktop has no icon theme.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF page = iconRect.adjusted(6, 2, -6, -2);
        QPainterPath path;
        path.moveTo(page.topLeft());
        path.lineTo(page.right() - 6, page.top());
        path.lineTo(page.right(), page.top() + 6);
        path.lineTo(page.bottomRight());
        path.lineTo(page.bottomLeft());
        path.closeSubpath();
        painter.setPen(QPen(QColor(120, 120, 120), 1));
        painter.setBrush(QColor(250, 250, 250));
        painter.drawPath(path);
        painter.drawLine(QPointF(page.right() - 6, page.top()), QPointF(page.right() - 6, page.top() + 6));
        painter.drawLine(QPointF(page.right() - 6, page.top() + 6), QPointF(page.right(), page.top() + 6));
        painter.restore();
    }
    painter.save();
    QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.2f, 0.2f, 1.0f));
    // The 2-point inset on both sides matches the 4 points added in buildLabel().
    QRectF labelRect(frame.x() + 2, frame.y() + 32, frame.width() - 4, 16);
    QString text =
        QFontMetricsF(font).elidedText(QString::fromStdString(m_label), Qt::ElideMiddle, labelRect.width());
    painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter, text);
    painter.restore();
}
