// SPDX-License-Identifier: MIT
// The base of every sidebar row: a list row bound to one sidebar node. While
// the row exists the node's row link points to it; the row sets the link
// when it is made and clears it when it goes away. The row keeps its node
// alive (the list may drop the node first). Main thread only.
#pragma once

#include "NBSourceListNode.h"
#include "ZCListRow.h"

#include <QFont>

class NBSourceListRow : public ZCListRow {
public:
    explicit NBSourceListRow(NBSourceListNodePtr node);
    ~NBSourceListRow() override;

    const NBSourceListNodePtr& node() const { return m_node; }
    void setNode(NBSourceListNodePtr node);
    virtual QString accessibilityDescription() const {
        return QString::fromStdString(m_node ? m_node->name() : "");
    }

    // The sidebar's fonts: the system UI face at a pixel size, bold or regular.
    static QFont sidebarFont(double pixelSize, bool bold);

protected:
    void boundsSizeChanged(QSizeF oldSize) override;

private:
    NBSourceListNodePtr m_node;
};
