// SPDX-License-Identifier: MIT
// One item of a colour pop-up (the "Set Color" action of the rule editor):
// its tag is the colour as 0xRRGGBB (0: no colour), its image a 24 x 12
// swatch framed in black. The item lives in a QComboBox; this class reads
// and writes it there (the tag in kTagRole).
//
// Main thread only; holds no ownership of the pop-up.
#pragma once

#include <QColor>
#include <QIcon>
#include <Qt>

#include <optional>

class QComboBox;

class NBColorMenuItem {
public:
    static constexpr int kTagRole = Qt::UserRole + 2;

    NBColorMenuItem(QComboBox* popup, int index) : m_popup(popup), m_index(index) {}

    int tag() const;
    // A non-zero tag sets the colour it stands for; 0 removes colour and swatch.
    void setTag(int tag);
    std::optional<QColor> color() const;
    // With a colour: the swatch and a tag of floor(component x 255) each;
    // without: no swatch, the tag stays.
    void setColor(const std::optional<QColor>& color);

    static int tagForColor(const QColor& color);
    static QColor colorForTag(int tag);
    static QIcon swatch(const QColor& color);

private:
    QComboBox* m_popup;
    int m_index;
};
