// SPDX-License-Identifier: MIT
// A scroll area that shows each scroll bar only while the document is larger
// than the visible area along that axis, deciding again whenever the view or
// its document changes size. Made in code it follows the content vertically
// only; with the automatic hiding turned off the scroll bars of the axes it
// follows stay shown. Disabling it (QWidget::setEnabled) keeps the mouse and
// keys from the document and the scroll bars. Main thread only.
#pragma once

#include <QScrollArea>

class ZCAutoHideScrollView : public QScrollArea {
public:
    explicit ZCAutoHideScrollView(QWidget* parent = nullptr);

    void setDocumentView(QWidget* view);
    void setAutohidesScrollers(bool autohides);
    bool autohidesScrollers() const { return m_autoHide; }
    void setAutoHidesHorizontalScroller(bool follows) { m_horizontal = follows; }
    void setAutoHidesVerticalScroller(bool follows) { m_vertical = follows; }
    void showHorizontalScrollerIfNeeded();
    void showVerticalScrollerIfNeeded();
    bool hasHorizontalScroller() const { return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    bool hasVerticalScroller() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyRules();

    bool m_autoHide = true;
    bool m_horizontal = false;
    bool m_vertical = true;
};
