// SPDX-License-Identifier: MIT
// A table model over a bound list of rows (one QVariantMap per row, a column
// per key) whose rows the user reorders by dragging them within their own
// table, and whose cell edits and moves are written back to the bound list
// as a whole new list (the setter). Drags carry the private type
// "MOVED_ROWS_TYPE" and are accepted only from the controller that made
// them; holding Alt (Option) refuses the drop. Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <set>
#include <vector>

class DNDArrayController : public QAbstractTableModel {
public:
    using Rows = std::vector<QVariantMap>;
    using ContentSetter = std::function<void(const Rows&)>;

    static const char* const kMovedRowsType;

    DNDArrayController(QStringList columnKeys, QObject* parent = nullptr);

    void setContent(Rows rows);
    const Rows& arrangedObjects() const { return m_rows; }
    void bindContent(ContentSetter setter) { m_setter = std::move(setter); }

    // Moves the rows at indexes above insertion row t; answers their new indexes.
    std::set<int> moveObjectsInArrangedObjectsFromIndexes(const std::set<int>& indexes, int t);
    static std::set<int> movedIndexes(const std::set<int>& indexes, int t);
    // Copy with Alt held, else move (what a drop shows while hovering).
    static Qt::DropAction dropActionForModifiers(Qt::KeyboardModifiers modifiers);
    void setModifiersSource(std::function<Qt::KeyboardModifiers()> source) {
        m_modifiers = std::move(source);
    }
    // Where moved rows ended up after the last accepted drop.
    const std::set<int>& lastMovedIndexes() const { return m_lastMoved; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }

private:
    bool readRows(const QMimeData* data, std::set<int>& rows) const;

    QStringList m_keys;
    Rows m_rows;
    ContentSetter m_setter;
    std::function<Qt::KeyboardModifiers()> m_modifiers;
    std::set<int> m_lastMoved;
};
