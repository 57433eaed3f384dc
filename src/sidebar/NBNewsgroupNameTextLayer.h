// SPDX-License-Identifier: MIT
// The name of a sidebar newsgroup row: a text layer that shortens a dotted
// newsgroup name one component at a time from the left, each to its first
// character, until it fits its width (comp.lang.c, then c.lang.c, then
// c.l.c); the last component is never shortened, and the truncation mode
// clips what still does not fit. Every name or bounds change starts again
// from the full name. Widths come from an injectable TextMeasurer (the
// layer's own font when none is given), so tests are exact.
//
// Main thread only (a call from elsewhere is logged and carried out). The
// measurer is not owned and must outlive the layer. Assistive programs
// read the whole name.
#pragma once

#include "TextLayer.h"
#include "ZCAccessibility.h"

class TextMeasurer;

class NBNewsgroupNameTextLayer : public TextLayer, public ZCAccessibility {
public:
    NBNewsgroupNameTextLayer() = default;
    static std::shared_ptr<NBNewsgroupNameTextLayer> create() {
        return std::make_shared<NBNewsgroupNameTextLayer>();
    }

    // The string shown for name in a layer of that width.
    static QString abbreviatedName(const QString& name, double width, const TextMeasurer& measurer);

    const QString& name() const { return m_name; }
    void setName(const QString& name);
    void setMeasurer(const TextMeasurer* measurer);
    const QString& accessibilityDescription() const { return m_name; }
    // Read as static text: the whole name, however it is shortened.
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleName() const override { return m_name; }

protected:
    void boundsSizeChanged(QSizeF oldSize) override;

private:
    void updateDisplayedString();

    QString m_name;
    const TextMeasurer* m_measurer = nullptr;
};
