// SPDX-License-Identifier: MIT
// The Directory's topic panel, a layer tree: a header bar ("Directory" and a
// hint) and one 138-point picture button per topic of "directory.plist",
// tiled by a uniform grid layer with 32 points of padding, the selected
// topic framed. A click on a topic calls the topic handler with its name; a
// click beside the buttons calls it with none (deselect). The panel grows
// taller than its scroll area when the topics need it. Main thread only;
// holds copies of the topics and owns its layers.
#pragma once

#include "ZCResponderLayerHostingView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TextLayer;
class ZCButtonLayer;
class ZCGridLayer;

class NBCategoriesView : public ZCResponderLayerHostingView {
public:
    // One topic: its name and the name fragments that include and exclude groups.
    struct Topic {
        std::string name;
        std::vector<std::string> include;
        std::vector<std::string> exclude;
    };
    static constexpr int kButtonSize = 138;
    static constexpr int kPadding = 32;
    static constexpr int kHeaderHeight = 48;

    explicit NBCategoriesView(QWidget* parent = nullptr);
    ~NBCategoriesView() override;

    const std::vector<Topic>& topics() const { return m_topics; }
    void setTopics(std::vector<Topic> topics);
    const std::optional<std::string>& selectedTopic() const { return m_selected; }
    void setSelectedTopic(std::optional<std::string> name);
    void setTopicHandler(std::function<void(const std::optional<std::string>&)> handler) {
        m_handler = std::move(handler);
    }
    // The grid's height for a width plus room for the header.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    // The button of topic index i as laid out now (widget coordinates).
    QRect buttonRect(size_t index) const;
    // The topic under a point, if any.
    std::optional<std::string> topicAt(QPoint point) const;
    // The picture of a topic: "directory-<name>.jpg" of pictureFolder when it
    // loads, else a drawn tile with the topic's initial.
    QImage pictureForTopic(const std::string& name) const;
    void setPictureFolder(std::string folder) { m_pictureFolder = std::move(folder); }
    // The grid tiling the buttons, and the buttons in topic order.
    ZCGridLayer& grid() const { return *m_grid; }
    const std::vector<std::shared_ptr<ZCButtonLayer>>& buttons() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    class TopicButton;
    void topicClicked(const std::string& name);
    void layOut();

    std::vector<Topic> m_topics;
    std::optional<std::string> m_selected;
    std::function<void(const std::optional<std::string>&)> m_handler;
    std::string m_pictureFolder;
    std::shared_ptr<ZCGridLayer> m_grid;
    LayerPtr m_headerBar;
    std::shared_ptr<TextLayer> m_title;
    std::shared_ptr<TextLayer> m_hint;
    LayerPtr m_separator;
    std::vector<std::shared_ptr<ZCButtonLayer>> m_buttons;
};
