// SPDX-License-Identifier: MIT
// One operation in the activity window's list: its title, a progress bar
// when its progress is known (a 50-point row, else 36 points) and its status
// text. The sublayers are built when the row is first shown; update()
// refreshes the texts and the bar from the operation. Rows at odd positions
// get a light blue background. Main thread only (calls from elsewhere are
// logged and carried out); the row holds its operation.
#pragma once

#include "NBNetworkOperation.h"
#include "ZCListRow.h"

#include <memory>

class TextLayer;
class ZCProgressBarLayer;

class NBActivityViewRow : public ZCListRow {
public:
    // An operation as the list sees it: equal for the same operation.
    class Item : public ZCListObject {
    public:
        explicit Item(std::shared_ptr<NBNetworkOperation> op) : m_operation(std::move(op)) {}
        const std::shared_ptr<NBNetworkOperation>& operation() const { return m_operation; }
        bool isEqual(const ZCListObject& other) const override {
            auto* item = dynamic_cast<const Item*>(&other);
            return item && item->m_operation == m_operation;
        }
        size_t hash() const override { return std::hash<const void*>()(m_operation.get()); }

    private:
        std::shared_ptr<NBNetworkOperation> m_operation;
    };

    explicit NBActivityViewRow(std::shared_ptr<NBNetworkOperation> operation);
    static std::shared_ptr<NBActivityViewRow> rowForOperation(std::shared_ptr<NBNetworkOperation> operation) {
        return std::make_shared<NBActivityViewRow>(std::move(operation));
    }
    static const QColor& oddRowColor();

    const std::shared_ptr<NBNetworkOperation>& operation() const { return m_operation; }
    void setIndexPath(const ZCIndexPath& path) override;
    void prepareForDisplay();
    void update();
    void layoutSublayers() override;
    double preferredHeight() const override { return m_determinate ? 50 : 36; }

    TextLayer* titleLayer() const { return m_titleLayer.get(); }
    TextLayer* statusTextLayer() const { return m_statusTextLayer.get(); }
    ZCProgressBarLayer* progressBar() const { return m_progressBar.get(); }

private:
    std::shared_ptr<NBNetworkOperation> m_operation;
    std::shared_ptr<TextLayer> m_titleLayer;
    std::shared_ptr<ZCProgressBarLayer> m_progressBar;
    std::shared_ptr<TextLayer> m_statusTextLayer;
    bool m_determinate = false;
};
