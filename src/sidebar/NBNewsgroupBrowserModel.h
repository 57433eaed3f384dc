// SPDX-License-Identifier: MIT
// The lazy model under the All Groups browser: each level of the dotted
// newsgroup names of one server is read from the application database
// (newsgroupsAtHierarchyPath) only when the browser first asks for its rows.
// An entry is a hierarchy level (a folder with children) or a newsgroup (a
// leaf, shown with the preview). Titles of groups are their name from the
// level's component on ("foo.bar" for alt.foo.bar below alt); a group named
// exactly like its level shows its last component. Drags carry the names
// under "NBNewsgroupListDragType" in the flat lists' plain form (never an
// archive), and as text, one a line, for other programs.
// Main thread only; the database and server are not owned; a reset (new
// server, new sort, reload) drops every loaded level.
#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <string>
#include <vector>

class NBNewsgroup;
class NBNewsgroupDatabase;
class NBServer;

class NBNewsgroupBrowserModel : public QAbstractItemModel {
public:
    static constexpr const char* kDragType = "NBNewsgroupListDragType";
    // The unread count of a group entry (qint64), 0 for levels.
    static constexpr int kUnreadCountRole = Qt::UserRole + 1;
    // True for a group entry.
    static constexpr int kIsNewsgroupRole = Qt::UserRole + 2;

    explicit NBNewsgroupBrowserModel(QObject* parent = nullptr);
    ~NBNewsgroupBrowserModel() override;

    // sortKey "Name" sorts levels by name, anything else by article count.
    void setSource(NBNewsgroupDatabase* database, NBServer* server, const std::string& sortKey);
    // Forgets every loaded level; the next request reads again.
    void reload();
    // Level reads so far (for tests of laziness).
    int levelReads() const { return m_levelReads; }
    NBNewsgroupDatabase* database() const { return m_database; }

    std::shared_ptr<NBNewsgroup> newsgroupAt(const QModelIndex& index) const;
    // The index of the named group, loading the levels down to it; invalid
    // when no level holds it.
    QModelIndex indexForNewsgroupName(const std::string& name);
    // The index of the entry titled title in parent's level; invalid when none.
    QModelIndex childTitled(const QModelIndex& parent, const QString& title);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    void load(Node& node) const;

    NBNewsgroupDatabase* m_database = nullptr;
    NBServer* m_server = nullptr;
    std::string m_sortKey;
    std::unique_ptr<Node> m_root;
    mutable int m_levelReads = 0;
};
