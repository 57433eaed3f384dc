// SPDX-License-Identifier: MIT
#include "NBNewsgroupBrowserModel.h"

#include "NBGroupListImages.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "ZCDragPasteboard.h"

#include <QMimeData>

// Keeps a tree of name levels and serves it through Qt's item model interface. Each valid index
// carries a pointer to its node, and nodeOf() turns it back, with the invalid index standing for
// the root. index() and rowCount() call load(), which fills a level on first need and leaves it in
// place afterwards. Nodes belong to their parent's child list, so replacing the root in
// setSource() frees the whole tree and must happen inside a model reset, after which no earlier
// index may be used.
struct NBNewsgroupBrowserModel::Node {
    Node* parent = nullptr;
    // Position in the parent's children, fixed when the node is made; parent() needs it to build
    // an index without searching.
    int row = 0;
    QString title;
    std::shared_ptr<NBNewsgroup> group;
    std::vector<std::string> path; // the components down to this level
    std::vector<std::unique_ptr<Node>> children;
    // Set once a read has been attempted, so an empty level is not read again and again.
    bool loaded = false;
};

namespace {

// Splits at each dot: "alt.foo.bar" gives alt, foo and bar. There is always at least one part,
// even for an empty name, so callers may use back() without a check.
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

NBNewsgroupBrowserModel::NBNewsgroupBrowserModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(std::make_unique<Node>()) {}

NBNewsgroupBrowserModel::~NBNewsgroupBrowserModel() = default;

void NBNewsgroupBrowserModel::setSource(NBNewsgroupDatabase* database, NBServer* server,
                                        const std::string& sortKey) {
    // Views must let go of their indexes before the old root is freed, so the replacement stays
    // between the begin and end calls.
    beginResetModel();
    m_database = database;
    m_server = server;
    m_sortKey = sortKey;
    m_root = std::make_unique<Node>();
    endResetModel();
}

void NBNewsgroupBrowserModel::reload() {
    setSource(m_database, m_server, m_sortKey);
}

NBNewsgroupBrowserModel::Node* NBNewsgroupBrowserModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_root.get();
}

// Const because views reach it through const calls such as rowCount(); the nodes are changed
// through pointers and the counter is mutable.
void NBNewsgroupBrowserModel::load(Node& node) const {
    if (node.loaded)
        return;
    // Marked before the checks below: without a database or server the level stays empty until
    // setSource() makes a new root.
    node.loaded = true;
    if (!m_database || !m_server || node.group)
        return;
    ++m_levelReads;
    // The path's length is the index of the name component listed here: 0 for the root, 1 below
    // "alt".
    const size_t column = node.path.size();
    auto entries = m_database->newsgroupsAtHierarchyPath(node.path, m_server, m_sortKey);
    node.children.reserve(entries.size());
    for (auto& entry : entries) {
        auto child = std::make_unique<Node>();
        child->parent = &node;
        // Taken before the child is appended, so it equals the index the child is about to get.
        child->row = static_cast<int>(node.children.size());
        child->path = node.path;
        if (entry.newsgroup) {
            std::vector<std::string> parts = components(entry.newsgroup->name());
            std::string title;
            // The name ends at or above this level: alt.foo inside the level alt, foo has 2 parts
            // and column 2, so its title is "foo".
            if (column >= parts.size()) {
                title = parts.back();
            } else {
                // Joins the remaining parts: below "alt", column 1 of alt.foo.bar gives "foo.bar".
                // The dot is left out before the first part.
                for (size_t i = column; i < parts.size(); ++i)
                    title += (i == column ? "" : ".") + parts[i];
            }
            child->title = QString::fromStdString(title);
            child->group = std::move(entry.newsgroup);
            child->path.push_back(parts.size() > column ? parts[column] : parts.back());
        } else {
            child->title = QString::fromStdString(entry.component);
            child->path.push_back(entry.component);
        }
        node.children.push_back(std::move(child));
    }
}

// Loads the level itself, so it also works when nobody asked for the row count first. The pointer
// stored in the index is the child's heap address, which stays the same until a reset.
QModelIndex NBNewsgroupBrowserModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    Node* node = nodeOf(parent);
    load(*node);
    if (row >= static_cast<int>(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

QModelIndex NBNewsgroupBrowserModel::parent(const QModelIndex& child) const {
    Node* node = nodeOf(child);
    // Entries of column 0 have the root as parent, and the root is represented by the invalid
    // index.
    if (!child.isValid() || !node->parent || node->parent == m_root.get())
        return {};
    // Needs the parent's own row within its level, not the row of the child.
    return createIndex(node->parent->row, 0, node->parent);
}

int NBNewsgroupBrowserModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    Node* node = nodeOf(parent);
    if (node->group)
        return 0;
    load(*node);
    return static_cast<int>(node->children.size());
}

int NBNewsgroupBrowserModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool NBNewsgroupBrowserModel::hasChildren(const QModelIndex& parent) const {
    // A level has children without reading them; a group is a leaf (the preview).
    return !nodeOf(parent)->group;
}

QVariant NBNewsgroupBrowserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->title;
    case Qt::DecorationRole:
        return NBGroupListImages::named(node->group ? "Group" : "folder");
    case kUnreadCountRole:
        // Read from the group at each request, so a repaint shows the current count.
        return QVariant::fromValue<qint64>(node->group ? node->group->unreadCount() : 0);
    case kIsNewsgroupRole:
        return static_cast<bool>(node->group);
    default:
        return {};
    }
}

Qt::ItemFlags NBNewsgroupBrowserModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The drag flag is what the column list filters by; the other flag tells views not to look for
    // rows below a group.
    if (nodeOf(index)->group)
        f |= Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return f;
}

std::shared_ptr<NBNewsgroup> NBNewsgroupBrowserModel::newsgroupAt(const QModelIndex& index) const {
    return index.isValid() ? nodeOf(index)->group : nullptr;
}

// Compares titles from the top and returns the first match, reading the parent's level if
// necessary.
QModelIndex NBNewsgroupBrowserModel::childTitled(const QModelIndex& parent, const QString& title) {
    const int rows = rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        QModelIndex child = index(row, 0, parent);
        if (nodeOf(child)->title == title)
            return child;
    }
    return {};
}

QModelIndex NBNewsgroupBrowserModel::indexForNewsgroupName(const std::string& name) {
    QModelIndex parent;
    // Descends one component at a time but compares groups by full name. For alt.foo.bar the first
    // round finds the level "alt"; in the second, a group titled "foo.bar" matches at once and
    // "bar" is never used.
    for (const std::string& part : components(name)) {
        const int rows = rowCount(parent);
        QModelIndex next;
        for (int row = 0; row < rows && !next.isValid(); ++row) {
            QModelIndex child = index(row, 0, parent);
            const Node* node = nodeOf(child);
            if (node->group && node->group->name() == name)
                return child;
            // Only a level can be descended into, and its title is a single component.
            if (!node->group && node->title == QString::fromStdString(part))
                next = child;
        }
        if (!next.isValid())
            return {};
        parent = next;
    }
    // The group named exactly like its level sits inside that level.
    const int rows = rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        QModelIndex child = index(row, 0, parent);
        if (const Node* node = nodeOf(child); node->group && node->group->name() == name)
            return child;
    }
    return {};
}

QStringList NBNewsgroupBrowserModel::mimeTypes() const {
    return {QString::fromLatin1(kDragType)};
}

// Keeps the order of the indexes and skips levels. The caller owns the result; null means that
// there is nothing to drag.
QMimeData* NBNewsgroupBrowserModel::mimeData(const QModelIndexList& indexes) const {
    QStringList names;
    for (const QModelIndex& index : indexes)
        if (auto group = newsgroupAt(index))
            names << QString::fromStdString(group->name());
    if (names.isEmpty())
        return nullptr;
    // The same plain form as the pane's flat lists, which the sidebar reads.
    auto* data = new QMimeData;
    ZCDragPasteboard::write(*data, {{QString::fromLatin1(kDragType), names}});
    data->setText(names.join(QLatin1Char('\n')));
    return data;
}
