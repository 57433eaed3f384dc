// SPDX-License-Identifier: MIT
#include "NBNewsgroupNameTextLayer.h"

#include "Log.h"
#include "TextMeasurer.h"
#include "ZCListAccessibility.h"
#include "ZCMainThreadCheck.h"

// Keeps a newsgroup name shortened to the layer's width. Changes of name, measurer or width all
// lead to updateDisplayedString(), which runs abbreviatedName() on the full name, so a wider layer
// gets its components back.
QString NBNewsgroupNameTextLayer::abbreviatedName(const QString& name, double width,
                                                  const TextMeasurer& measurer) {
    QString text = name;
    QString prefix;
    qsizetype i = 0;
    while (i < name.size()) {
        // A text exactly as wide as the layer is shortened further.
        if (width > measurer.widthOfString(text))
            break;
        prefix += name.at(i);
        prefix += QLatin1Char('.');
        qsizetype dot = name.indexOf(QLatin1Char('.'), i);
        // In the last component the prefix has just grown but text has not, so that component
        // stays whole.
        if (dot < 0)
            break;
        i = dot + 1;
        text = prefix + name.mid(i);
    }
    return text;
}

void NBNewsgroupNameTextLayer::setName(const QString& name) {
    const bool changed = name != m_name;
    m_name = name;
    updateDisplayedString();
    // Announced only for a real change, and after the displayed string is up to date.
    if (changed)
        ZCListAccessibility::nameChanged(*this);
}

void NBNewsgroupNameTextLayer::setMeasurer(const TextMeasurer* measurer) {
    m_measurer = measurer;
    updateDisplayedString();
}

void NBNewsgroupNameTextLayer::boundsSizeChanged(QSizeF oldSize) {
    TextLayer::boundsSizeChanged(oldSize);
    if (oldSize.width() != bounds().width())
        updateDisplayedString();
}

void NBNewsgroupNameTextLayer::updateDisplayedString() {
    listview::checkMainThread(__func__);
    if (m_measurer) {
        setString(abbreviatedName(m_name, bounds().width(), *m_measurer));
        return;
    }
    // Made anew for each call, so it measures with the font the layer has now.
    FontTextMeasurer measurer(font());
    setString(abbreviatedName(m_name, bounds().width(), measurer));
}
