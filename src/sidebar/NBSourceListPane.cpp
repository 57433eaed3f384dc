// SPDX-License-Identifier: MIT
#include "NBSourceListPane.h"

#include "NBSourceListImages.h"
#include "ZCActionPopUpButton.h"
#include "ZCLayerListView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The bar under the list: a light gradient with a line above it.
class Bar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, QColor(246, 246, 246));
        fill.setColorAt(1, QColor(222, 222, 222));
        p.fillRect(rect(), fill);
        p.setPen(QColor(160, 160, 160));
        // Drawn after the fill, which would otherwise cover it.
        p.drawLine(0, 0, width(), 0);
    }
};

} // namespace

// The list takes all the height the fixed bar leaves. The bar must exist before makeSegment runs,
// because the buttons are created as its children.
NBSourceListPane::NBSourceListPane(ZCLayerListView* list, ActionItems& items, QWidget* parent)
    : QWidget(parent), m_list(list) {
    setObjectName(QStringLiteral("sourceListPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_list, 1);
    m_bar = new Bar(this);
    m_bar->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(0);
    m_add = makeSegment("template-add", QStringLiteral("New Folder"), 0);
    m_remove = makeSegment("template-remove", QStringLiteral("Delete"), 1);
    row->addWidget(m_add);
    row->addWidget(m_remove);
    row->addSpacing(8);
    m_action = new ZCActionPopUpButton(items, m_bar);
    m_action->setObjectName(QStringLiteral("sourceListActionButton"));
    m_action->setTemplateImage(NBSourceListImages::named("template-action"));
    m_action->setFixedSize(34, 20);
    m_action->setToolTip(QStringLiteral("Action"));
    row->addWidget(m_action);
    // Takes up the spare width, so the buttons stay together at the left.
    row->addStretch(1);
    column->addWidget(m_bar);
    // Deleting stays off until setSegmentEnabled(1, true) is called.
    m_remove->setEnabled(false);
}

QToolButton* NBSourceListPane::makeSegment(const char* image, const QString& tip, int index) {
    auto* button = new QToolButton(m_bar);
    button->setObjectName(index == 0 ? QStringLiteral("sourceListAddSegment")
                                     : QStringLiteral("sourceListRemoveSegment"));
    QImage icon = NBSourceListImages::named(image);
    button->setIcon(QIcon(QPixmap::fromImage(icon)));
    button->setIconSize(icon.size());
    button->setFixedSize(26, 20);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // The handler is looked up at each click, so it can be set or replaced after construction, and
    // a click without one does nothing.
    connect(button, &QToolButton::clicked, this, [this, index] {
        if (m_segmentHandler)
            m_segmentHandler(index);
    });
    return button;
}

void NBSourceListPane::setActionMenu(QMenu* menu) {
    m_action->setContextSensitiveMenu(menu);
}

// Index 0 means add; any other index reaches the remove button.
void NBSourceListPane::setSegmentEnabled(int index, bool enabled) {
    segment(index)->setEnabled(enabled);
}

void NBSourceListPane::keyPressEvent(QKeyEvent* event) {
    char32_t c = 0;
    // Tested before the text, because Backspace carries character 8 as its text and would not
    // arrive as 127.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        c = 127;
    else if (!event->text().isEmpty())
        c = event->text().toUcs4().value(0);
    if (c != 0 && m_keyHandler && m_keyHandler(c)) {
        event->accept();
        return;
    }
    // The base class ignores the event, which lets Qt offer it to the parent widget.
    QWidget::keyPressEvent(event);
}
