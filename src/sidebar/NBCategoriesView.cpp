// SPDX-License-Identifier: MIT
#include "NBCategoriesView.h"

#include "LocalizedStrings.h"

#include <QFileInfo>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

} // namespace

NBCategoriesView::NBCategoriesView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumHeight(kHeaderHeight + kButtonSize + 2 * kPadding);
}

void NBCategoriesView::setTopics(std::vector<Topic> topics) {
    m_topics = std::move(topics);
    updateGeometry();
    update();
}

void NBCategoriesView::setSelectedTopic(std::optional<std::string> name) {
    m_selected = std::move(name);
    update();
}

int NBCategoriesView::columns(int width) const {
    return std::max(1, (width - kPadding) / (kButtonSize + kPadding));
}

int NBCategoriesView::heightForWidth(int width) const {
    const int perRow = columns(width);
    const int rows = static_cast<int>((m_topics.size() + size_t(perRow) - 1) / size_t(perRow));
    return kHeaderHeight + kPadding + rows * (kButtonSize + kPadding) + 36;
}

QRect NBCategoriesView::buttonRect(size_t index) const {
    const int perRow = columns(width());
    const int used = perRow * kButtonSize + (perRow - 1) * kPadding;
    const int left = std::max(kPadding, (width() - used) / 2);
    const int row = static_cast<int>(index) / perRow, column = static_cast<int>(index) % perRow;
    return QRect(left + column * (kButtonSize + kPadding),
                 kHeaderHeight + kPadding + row * (kButtonSize + kPadding), kButtonSize, kButtonSize);
}

std::optional<std::string> NBCategoriesView::topicAt(QPoint point) const {
    for (size_t i = 0; i < m_topics.size(); ++i)
        if (buttonRect(i).contains(point))
            return m_topics[i].name;
    return std::nullopt;
}

QImage NBCategoriesView::pictureForTopic(const std::string& name) const {
    if (!m_pictureFolder.empty()) {
        QImage file(QString::fromStdString(m_pictureFolder + "/directory-" + name + ".jpg"));
        if (!file.isNull())
            return file.scaled(128, 128, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int hue = static_cast<int>(std::hash<std::string>()(name) % 360);
    QLinearGradient g(0, 0, 0, 128);
    g.setColorAt(0, QColor::fromHsv(hue, 120, 230));
    g.setColorAt(1, QColor::fromHsv(hue, 200, 120));
    p.fillRect(image.rect(), g);
    QFont font;
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(0, 0, 128, 104), Qt::AlignCenter, QString::fromStdString(name.substr(0, 1)).toUpper());
    font.setPixelSize(14);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRect(4, 96, 120, 24), Qt::AlignCenter, QString::fromStdString(name));
    return image;
}

void NBCategoriesView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The header bar: title, hint, separator.
    const QRectF bar(24, 0, width() - 48, kHeaderHeight);
    QFont title = font();
    title.setPixelSize(18);
    title.setBold(true);
    p.setFont(title);
    const QString directory = localized("Directory");
    const double titleWidth = std::ceil(QFontMetricsF(title).horizontalAdvance(directory));
    p.setPen(QColor(0, 0, 0, 200));
    p.drawText(QRectF(bar.left(), bar.bottom() - 27, titleWidth + 2, 22), Qt::AlignLeft | Qt::AlignVCenter,
               directory);
    p.setPen(Qt::white);
    p.drawText(QRectF(bar.left(), bar.bottom() - 28, titleWidth + 2, 22), Qt::AlignLeft | Qt::AlignVCenter,
               directory);
    QFont hint = font();
    hint.setPixelSize(14);
    p.setFont(hint);
    p.setPen(QColor::fromRgbF(0.7f, 0.7f, 0.7f));
    p.drawText(QRectF(bar.left() + titleWidth, bar.bottom() - 24, bar.width() - titleWidth, 18),
               Qt::AlignRight | Qt::AlignVCenter,
               localized("Click a topic to automatically search for related groups on your server."));
    p.fillRect(QRectF(bar.left(), bar.bottom() - 1, bar.width(), 1), QColor::fromRgbF(0.5f, 0.5f, 0.5f));

    for (size_t i = 0; i < m_topics.size(); ++i) {
        const QRect r = buttonRect(i);
        QPainterPath mask;
        mask.addRoundedRect(QRectF(r.adjusted(5, 5, -5, -5)), 14, 14);
        p.save();
        p.setClipPath(mask);
        p.drawImage(r.adjusted(5, 5, -5, -5), pictureForTopic(m_topics[i].name));
        // The glossy effect over the upper half.
        QLinearGradient gloss(0, r.top() + 5, 0, r.center().y());
        gloss.setColorAt(0, QColor(255, 255, 255, 90));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(QRectF(r.adjusted(5, 5, -5, -5)), gloss);
        p.restore();
        p.setPen(QPen(QColor(0, 0, 0, 160), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(mask);
        if (m_selected && *m_selected == m_topics[i].name) {
            p.setPen(QPen(QColor(120, 180, 255), 4));
            p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 16, 16);
        }
    }
}

void NBCategoriesView::mousePressEvent(QMouseEvent* event) {
    if (m_handler)
        m_handler(topicAt(event->position().toPoint()));
    event->accept();
}
