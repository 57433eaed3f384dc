// SPDX-License-Identifier: MIT
// A main window that carries small accessory views at the right end of its
// top edge (on Linux the window manager owns the title bar, so they stand
// over the right end of the toolbar row), stacked leftwards with 7 points
// between them; the last one added stands rightmost. setTitleBarImage()
// shows or removes an image there (the padlock of a TLS server). Main
// thread only; the window owns the views it shows.
#pragma once

#include <QMainWindow>

#include <vector>

class QLabel;

class ZCWindow : public QMainWindow {
public:
    explicit ZCWindow(QWidget* parent = nullptr);

    const std::vector<QWidget*>& titleBarViews() const { return m_views; }
    // alignment 0: centred in the top 22 points; 1: top one point above the
    // window's top edge; other values: at the bottom of the top band.
    void addTitleBarView(QWidget* view, int alignment);
    void removeTitleBarView(QWidget* view);
    // The last accessory view when it is an image view, else nullptr.
    QLabel* titleBarImageView() const;
    void setTitleBarImage(const QImage& image);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(QWidget* view, int x);

    std::vector<QWidget*> m_views;
    std::vector<int> m_rightDistances;
};
