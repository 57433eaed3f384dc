// SPDX-License-Identifier: MIT
// The Directory's topic panel: a header bar ("Directory" and a hint), then
// one 138-point picture button per topic of "directory.plist" in a grid with
// 32 points between cells, the selected topic framed. A click on a topic
// calls the topic handler with its name; a click beside the buttons calls it
// with none (deselect). The panel grows taller than its scroll area when
// the topics need it. Main thread only; holds copies of the topics.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class NBCategoriesView : public QWidget {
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

    const std::vector<Topic>& topics() const { return m_topics; }
    void setTopics(std::vector<Topic> topics);
    const std::optional<std::string>& selectedTopic() const { return m_selected; }
    void setSelectedTopic(std::optional<std::string> name);
    void setTopicHandler(std::function<void(const std::optional<std::string>&)> handler) {
        m_handler = std::move(handler);
    }
    // The grid's height for a width, header and margins included.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    // The button of topic index i for the current width.
    QRect buttonRect(size_t index) const;
    // The topic under a point, if any.
    std::optional<std::string> topicAt(QPoint point) const;
    // The picture of a topic: "directory-<name>.jpg" of pictureFolder when it
    // loads, else a drawn tile with the topic's initial.
    QImage pictureForTopic(const std::string& name) const;
    void setPictureFolder(std::string folder) { m_pictureFolder = std::move(folder); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int columns(int width) const;

    std::vector<Topic> m_topics;
    std::optional<std::string> m_selected;
    std::function<void(const std::optional<std::string>&)> m_handler;
    std::string m_pictureFolder;
};
