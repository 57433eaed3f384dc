// SPDX-License-Identifier: MIT
#include "ZCWindow.h"

#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
// Lays accessory views out from the window's right edge. Two vectors run in parallel: m_views
// holds the views from left to right, m_rightDistances the distance from the window's right edge
// to each view's left edge. Adding or removing a view shifts those to its left, and a resize
// places them again from the same distances.
constexpr int kGap = 7;
constexpr int kBand = 22;
const char* const kImageViewProperty = "nbTitleBarImageView";
} // namespace

ZCWindow::ZCWindow(QWidget* parent) : QMainWindow(parent) {}

void ZCWindow::place(QWidget* view, int x) {
    view->move(x, view->y());
}

void ZCWindow::addTitleBarView(QWidget* view, int alignment) {
    if (!view || std::find(m_views.begin(), m_views.end(), view) != m_views.end())
        return;
    const int right = width();
    const int w = view->width();
    const int h = view->height();
    int y = 0;
    // floor() rounds a negative half down: a height of 25 gives -1.5 and so -2, where integer
    // division would give -1.
    if (alignment == 0)
        y = static_cast<int>(std::floor((kBand - h) / 2.0));
    else if (alignment == 1)
        y = -1;
    else
        y = kBand - h;
    // Adding a 20-wide view beside a 16-wide one raises the older distance from 23 to 50; the
    // newcomer gets 27.
    for (size_t i = 0; i < m_views.size(); ++i) {
        m_rightDistances[i] += w + kGap;
        place(m_views[i], right - m_rightDistances[i]);
    }
    view->setParent(this);
    view->move(right - w - kGap, y);
    view->show();
    view->raise();
    m_views.push_back(view);
    m_rightDistances.push_back(w + kGap);
}

void ZCWindow::removeTitleBarView(QWidget* view) {
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end())
        return;
    const size_t index = static_cast<size_t>(it - m_views.begin());
    for (size_t i = 0; i < index; ++i) {
        m_rightDistances[i] -= view->width() + kGap;
        place(m_views[i], width() - m_rightDistances[i]);
    }
    m_views.erase(it);
    m_rightDistances.erase(m_rightDistances.begin() + static_cast<long>(index));
    view->hide();
    // Once detached, the view is no longer a child that the window would delete; deleteLater()
    // frees it from the event loop, so callers must drop their pointer.
    view->setParent(nullptr);
    view->deleteLater();
}

QLabel* ZCWindow::titleBarImageView() const {
    // setTitleBarImage() sets this property on the QLabel it makes, which the cast below relies
    // on.
    if (m_views.empty() || !m_views.back()->property(kImageViewProperty).toBool())
        return nullptr;
    return static_cast<QLabel*>(m_views.back());
}

void ZCWindow::setTitleBarImage(const QImage& image) {
    QLabel* view = titleBarImageView();
    if (image.isNull()) {
        if (view)
            removeTitleBarView(view);
        return;
    }
    if (!view) {
        view = new QLabel(this);
        view->setProperty(kImageViewProperty, true);
        view->setAlignment(Qt::AlignCenter);
        view->resize(image.size());
        addTitleBarView(view, 0);
    }
    view->setPixmap(QPixmap::fromImage(image));
}

void ZCWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The views keep their distance from the right edge.
    for (size_t i = 0; i < m_views.size(); ++i)
        place(m_views[i], width() - m_rightDistances[i]);
}
