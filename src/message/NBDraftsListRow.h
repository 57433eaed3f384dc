// SPDX-License-Identifier: MIT
// One draft in the drafts pane: three lines (the subject in bold; the
// newsgroups and the poster, with the names in bold; a preview of the text
// wrapped over two and a half lines) and a grey separator at the bottom. A
// double click asks the pane to open the draft. Main thread only; the row
// shares its draft with the application's drafts list.
#pragma once

#include "NBPostMessage.h"
#include "ZCListRow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Layer;
class TextLayer;

class NBDraftsListRow : public ZCListRow {
public:
    // A draft as the list sees it: equal for the same uuid.
    class Item : public ZCListObject {
    public:
        explicit Item(std::shared_ptr<NBPostMessage> message) : m_message(std::move(message)) {}
        const std::shared_ptr<NBPostMessage>& message() const { return m_message; }
        bool isEqual(const ZCListObject& other) const override {
            auto* item = dynamic_cast<const Item*>(&other);
            return item && item->m_message->isEqual(*m_message);
        }
        size_t hash() const override { return m_message->hash(); }

    private:
        std::shared_ptr<NBPostMessage> m_message;
    };
    // One piece of the second line.
    struct Span {
        std::string text;
        bool bold = false;
    };

    static constexpr double kWidth = 400;
    static constexpr double kHeight = 90;

    // fullNameOfOnlyPersonality: the name of the one personality when exactly one exists.
    NBDraftsListRow(std::function<std::optional<std::string>()> fullNameOfOnlyPersonality);

    void setMessage(std::shared_ptr<NBPostMessage> message);
    const std::shared_ptr<NBPostMessage>& message() const { return m_message; }
    void update();
    void keyOrSelectionChanged() override;
    bool leaveGapInSelection() const override { return false; }
    double preferredHeight() const override { return kHeight; }
    void layoutSublayers() override;
    bool layerMouseDown(const LayerMouseEvent& event, QPointF point) override;
    // Told of a double click (the pane opens the draft).
    void setDoubleClickHandler(std::function<void(NBDraftsListRow&)> handler) {
        m_doubleClicked = std::move(handler);
    }

    // The texts shown (tests).
    QString subjectText() const;
    const std::vector<Span>& nameAndGroupSpans() const { return m_spans; }
    QString previewText() const;
    // Where the subject line sits in the row (tests).
    QRectF subjectFrame() const;
    // The second line's pieces for a draft.
    static std::vector<Span> spansFor(const NBPostMessage& message,
                                      const std::optional<std::string>& onlyPersonalityName);

private:
    std::shared_ptr<NBPostMessage> m_message;
    std::function<std::optional<std::string>()> m_onlyPersonality;
    std::function<void(NBDraftsListRow&)> m_doubleClicked;
    std::shared_ptr<TextLayer> m_subjectLayer;
    std::shared_ptr<Layer> m_nameAndGroupLayer;
    std::shared_ptr<TextLayer> m_contentsPreviewLayer;
    std::shared_ptr<Layer> m_separator;
    std::vector<Span> m_spans;
};
