// SPDX-License-Identifier: MIT
// The top-level row of a discussion thread: a disclosure triangle while the
// thread holds two or more messages, the thread's read state, the message
// symbol, and while closed the average colour of its coloured messages. It
// also works out the thread lines of its sublist. Main thread only.
#pragma once

#include "NBItemListRow.h"

#include <optional>
#include <set>

class NBMessage;
class ZCDisclosureButtonLayer;

class NBItemListThreadRow : public NBItemListRow {
public:
    using Positions = std::set<int>;
    static std::shared_ptr<NBItemListThreadRow> row() { return std::make_shared<NBItemListThreadRow>(); }

    double preferredHeight() const override { return 19; }
    void setListItem(const NBRef<NBListItem>& item, uint64_t stringEncoding) override;
    bool isDisclosed() const;
    void setIsDisclosed(bool disclosed);
    void keyOrSelectionChanged() override;
    void resetBackgroundColor() override;
    void resetMessageIcon();
    ZCDisclosureButtonLayer* disclosureTriangle() const { return m_triangle.get(); }
    uint32_t messagesColor() const { return m_messagesColor; }

    // Line positions of row index (into the thread's messages); nothing for
    // an index outside them or a row without lines.
    std::optional<Positions> threadLinePositionsForRow(long index);
    void resetThreadLinePositions() { m_positions.reset(); }
    // The positions over messages of these depths (shared with file-group
    // rows, which add one step for a depth-0 row above their discussions).
    static std::vector<std::optional<Positions>> computeThreadLinePositions(const std::vector<int>& depths,
                                                                            bool fillFirst);
    // The white and grey message symbols (16 by 16).
    static QImage messageSymbol(bool white);

protected:
    bool columnsReusable() const override { return true; }

private:
    std::shared_ptr<ZCDisclosureButtonLayer> m_triangle;
    std::optional<std::vector<std::optional<Positions>>> m_positions;
    uint32_t m_messagesColor = 0;
    bool m_open = false;
};
