// SPDX-License-Identifier: MIT
// The 44-point row of a sidebar section ("NEWSGROUPS", "DRAFTS", "SEARCH",
// "TRANSFERS"): a 32-point icon, the bold title, a badge at the right end
// (the offline image or a number pill) and a blue gradient while the
// selection lies in its section (a grey one otherwise). It draws its own
// background instead of the list's selection gradient. Main thread only.
#pragma once

#include "NBSourceListRow.h"

class TextLayer;
class ZCImageLayer;

class NBSourceListHeaderRow : public NBSourceListRow {
public:
    static constexpr double kHeight = 44;

    explicit NBSourceListHeaderRow(NBSourceListNodePtr node);
    static std::shared_ptr<NBSourceListHeaderRow> rowForNode(NBSourceListNodePtr node);

    // The title's width in the bold 11-point face plus 56: the sidebar's
    // minimum width is the widest of these.
    static double rowWidthForTitle(const QString& title);

    void setIcon(const QImage& image);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isOffline() const { return m_isOffline; }
    void setIsOffline(bool offline);
    // An image badge (null removes the badge).
    void setBadgeImage(const QImage& image);
    // Any layer as badge (the drafts count pill); null removes it.
    void setBadgeLayer(LayerPtr layer);
    const LayerPtr& badgeLayer() const { return m_badgeLayer; }
    TextLayer& textLayer() const { return *m_textLayer; }
    double preferredHeight() const override { return kHeight; }

    void layoutSublayers() override;
    void drawInContext(QPainter& painter) override;
    void keyOrSelectionChanged() override;

private:
    std::shared_ptr<TextLayer> m_textLayer;
    std::shared_ptr<ZCImageLayer> m_iconLayer;
    std::shared_ptr<ZCImageLayer> m_badgeImageLayer;
    LayerPtr m_badgeLayer;
    bool m_highlighted = false;
    bool m_isOffline = false;
};
