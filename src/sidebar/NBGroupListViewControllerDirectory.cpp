// SPDX-License-Identifier: MIT
// The newsgroup pane's Directory: topics read from "directory.plist", the
// topic search and the group list under the topics.
#include "NBGroupListViewController.h"

#include "Log.h"
#include "XMLTree.h"
#include "ZCLayerListView.h"
#include "ZCListHeaderView.h"

#include <QSplitter>

#include <fstream>
#include <sstream>

namespace {

// The topics shown when the application-support folder holds no directory.
constexpr const char kDefaultDirectory[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>name</key><string>linux</string><key>include</key><array><string>linux</string><string>gnu</string></array><key>exclude</key><array><string>binaries</string></array></dict>
<dict><key>name</key><string>mac</string><key>include</key><array><string>mac</string><string>apple</string></array></dict>
<dict><key>name</key><string>programming</string><key>include</key><array><string>comp.lang</string><string>programming</string></array></dict>
<dict><key>name</key><string>science</string><key>include</key><array><string>sci.</string></array></dict>
<dict><key>name</key><string>music</string><key>include</key><array><string>music</string><string>sounds</string><string>mp3</string></array></dict>
<dict><key>name</key><string>pictures</string><key>include</key><array><string>pictures</string><string>photo</string></array></dict>
<dict><key>name</key><string>books</string><key>include</key><array><string>books</string><string>ebook</string></array></dict>
<dict><key>name</key><string>food</string><key>include</key><array><string>food</string><string>cooking</string></array></dict>
</array></plist>
)";

// Looks at direct children only and passes over text and comment nodes, so line breaks between
// tags don't hide the element. The first match in document order wins.
std::optional<util::XMLTree> firstElement(const util::XMLTree& node, std::string_view name) {
    for (long i = 0; i < node.count(); ++i)
        if (auto child = node.childAtIndex(i);
            child && child->type() == util::XMLTree::ElementNode && child->name() == std::string(name))
            return child;
    return std::nullopt;
}

// Keeps document order and leaves out whitespace text, which lets readDirectory() pair keys with
// values by position alone.
std::vector<util::XMLTree> elements(const util::XMLTree& node) {
    std::vector<util::XMLTree> out;
    for (long i = 0; i < node.count(); ++i)
        if (auto child = node.childAtIndex(i); child && child->type() == util::XMLTree::ElementNode)
            out.push_back(*child);
    return out;
}

} // namespace

// All or nothing: one bad entry fails the whole directory, with the reason in error if the caller
// passed one. An empty array is a success with no topics.
std::optional<std::vector<NBCategoriesView::Topic>>
NBGroupListViewController::readDirectory(std::string_view xml, std::string* error) {
    auto fail = [error](std::string why) -> std::optional<std::vector<NBCategoriesView::Topic>> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    std::string parseError;
    auto document = util::XMLTree::treeWithData(xml, &parseError);
    if (!document)
        return fail(parseError);
    auto plist = firstElement(*document, "plist");
    auto array = plist ? firstElement(*plist, "array") : std::nullopt;
    if (!array)
        return fail("not a property-list array");
    std::vector<NBCategoriesView::Topic> topics;
    for (const util::XMLTree& dict : elements(*array)) {
        if (dict.name() != std::string("dict"))
            return fail("an entry is not a dictionary");
        NBCategoriesView::Topic topic;
        bool named = false, hasInclude = false;
        const std::vector<util::XMLTree> items = elements(dict);
        // Keys and values alternate, so the loop takes two at a time. With three elements only the
        // pair at 0 and 1 is read, because 2 + 1 < 3 is false: a last key without a value is
        // skipped without an error.
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].name() != std::string("key"))
                return fail("a dictionary without its keys");
            const std::string key = items[i].description();
            const util::XMLTree& value = items[i + 1];
            if (key == "name" && value.name() == std::string("string")) {
                topic.name = value.description();
                named = !topic.name.empty();
            } else if ((key == "include" || key == "exclude") && value.name() == std::string("array")) {
                auto& list = key == "include" ? topic.include : topic.exclude;
                for (const util::XMLTree& s : elements(value))
                    if (s.name() == std::string("string"))
                        list.push_back(s.description());
                // Set by the key's presence, not its contents: an empty include array stays empty,
                // and searchNewsgroups() then puts no include test on the names.
                hasInclude = hasInclude || key == "include";
            }
        }
        if (!named)
            return fail("a topic without a name");
        // Without an include array the topic searches for its own name, so an entry with only the
        // name "food" finds groups containing "food".
        if (!hasInclude)
            topic.include = {topic.name};
        topics.push_back(std::move(topic));
    }
    return topics;
}

// A directory.plist that opens replaces the built-in text completely. If it then can't be read as
// a directory, the reason is logged and no topics are shown; the built-in ones don't come back.
void NBGroupListViewController::loadDirectory(const std::string& supportFolder) {
    std::string data = kDefaultDirectory;
    std::string source = "the built-in directory";
    if (!supportFolder.empty()) {
        std::ifstream file(supportFolder + "/directory.plist", std::ios::binary);
        if (file) {
            std::ostringstream contents;
            contents << file.rdbuf();
            data = contents.str();
            source = supportFolder + "/directory.plist";
        }
        m_categoriesView->setPictureFolder(supportFolder);
    }
    std::string error;
    auto topics = readDirectory(data, &error);
    if (!topics) {
        platform::logf("The topic directory %s could not be read: %s", source.c_str(), error.c_str());
        topics.emplace();
    }
    m_directoryList = std::move(*topics);
    m_categoriesView->setTopics(m_directoryList);
}

void NBGroupListViewController::directoryButtonClicked(const std::string& name) {
    if (isLoading())
        return;
    setSelectedButton(name);
}

// The member is set first because both branches read it back: buildCategoryList() to find the
// topic, setSearch() to decide whether a search stays inside a topic. Passing nullopt closes the
// group list and runs the current search again without a topic.
void NBGroupListViewController::setSelectedButton(std::optional<std::string> name) {
    m_selectedButton = std::move(name);
    m_categoriesView->setSelectedTopic(m_selectedButton);
    if (m_selectedButton) {
        // Switching between topics leaves an open list alone, so a divider the user has moved
        // stays where it is.
        if (!isDirectoryListVisible())
            setDirectoryListVisible(true);
        buildCategoryList();
    } else {
        setDirectoryListVisible(false);
        setSearch(activeSearch().value_or(""));
    }
}

// nullopt means no topic has this name; a topic that matches nothing gives an empty list instead.
// If two topics share a name, the first is used.
std::optional<NBGroupListServices::NewsgroupList>
NBGroupListViewController::groupsForCategory(const std::string& name) const {
    for (const NBCategoriesView::Topic& topic : m_directoryList) {
        if (topic.name != name)
            continue;
        // The search's minus words join the topic's own. In the built-in linux topic, "kernel
        // -spam" gives all {kernel} and exclude {binaries, spam}.
        std::vector<std::string> all, exclude = topic.exclude;
        const std::string search = activeSearch().value_or("");
        // splitSearchWords() turns an empty text into one empty word, which containsIgnoringCase()
        // never matches, so without this test the topic would show no groups.
        if (!search.empty())
            splitSearchWords(search, all, exclude);
        return searchNewsgroups(topic.include, all, exclude);
    }
    return std::nullopt;
}

void NBGroupListViewController::buildCategoryList() {
    if (!m_selectedButton) {
        setDirectoryListData(std::nullopt);
        return;
    }
    std::optional<NewsgroupList> groups = groupsForCategory(*m_selectedButton);
    if (groups) {
        const auto& descriptors = m_directoryHeader->sortDescriptors();
        sortNewsgroups(*groups, descriptors.empty() ? ZCSortDescriptor{"count", false} : descriptors.front());
    }
    setDirectoryListData(std::move(groups));
    m_directoryGroupList->setScrollOffset(0);
}

// QSplitter reports 0 for a hidden or collapsed pane, so the second size tells whether the list
// shows.
bool NBGroupListViewController::isDirectoryListVisible() const {
    const QList<int> sizes = m_directory->sizes();
    return sizes.size() == 2 && sizes.at(1) > 0;
}

void NBGroupListViewController::setDirectoryListVisible(bool visible) {
    // At least 2, so a splitter without a height yet still asks for 1 and 1 instead of two zeros.
    // At a height of 401 the list gets 200 and the topics 201.
    const int total = std::max(m_directory->height(), 2);
    const int list = visible ? total / 2 : 0;
    m_directoryGroupList->setVisible(visible);
    m_directory->setSizes({total - list, list});
}
