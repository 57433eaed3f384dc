// SPDX-License-Identifier: MIT
#include "DNDArrayController.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QIODevice>
#include <QMimeData>

// Rows live in m_rows and are replaced as a whole list by edits, moves and setContent(). A drag
// passes through mimeData(), which writes this object's address and the dragged row numbers, then
// canDropMimeData() while hovering, then dropMimeData(), which reads them back with readRows() and
// leaves the reordering to moveObjectsInArrangedObjectsFromIndexes(). Edits and moves call the
// bound setter after the model has changed. setContent() does not call it, so the owner of the
// list can push new content without hearing it back.
const char* const DNDArrayController::kMovedRowsType = "MOVED_ROWS_TYPE";

DNDArrayController::DNDArrayController(QStringList columnKeys, QObject* parent)
    : QAbstractTableModel(parent), m_keys(std::move(columnKeys)) {}

void DNDArrayController::setContent(Rows rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The moved rows end up as one block. Its start is t less the moved rows that lay above t, since
// taking those out shifts the insertion point up. For {1, 3} and t = 4, two rows lie above, so the
// block starts at 2 and the answer is {2, 3}.
std::set<int> DNDArrayController::movedIndexes(const std::set<int>& indexes, int t) {
    int below = 0;
    for (int i : indexes)
        below += i < t ? 1 : 0;
    std::set<int> out;
    for (int k = 0; k < static_cast<int>(indexes.size()); ++k)
        out.insert(t - below + k);
    return out;
}

std::set<int> DNDArrayController::moveObjectsInArrangedObjectsFromIndexes(const std::set<int>& indexes,
                                                                          int t) {
    // Indexes outside the table must go before movedIndexes() counts them: a stray -1 would count
    // as a row above t and pull the block one row too high.
    std::set<int> valid;
    for (int i : indexes)
        if (i >= 0 && i < static_cast<int>(m_rows.size()))
            valid.insert(i);
    t = std::clamp(t, 0, static_cast<int>(m_rows.size()));
    std::set<int> destination = movedIndexes(valid, t);
    Rows moved;
    Rows rest;
    // One pass in table order splits the rows, so both the moved rows and the rest keep their
    // relative order.
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i)
        (valid.count(i) ? moved : rest).push_back(m_rows[static_cast<size_t>(i)]);
    // The lowest new index equals the number of unmoved rows above t, so it is a valid offset into
    // rest. With A B C D E, {1, 3} and t = 4, rest is A C E and B D goes in at 2, giving A C B D
    // E.
    const int at = destination.empty() ? 0 : *destination.begin();
    rest.insert(rest.begin() + at, moved.begin(), moved.end());
    // A reset covers scattered rows moving at once, but attached views lose their selection; the
    // returned indexes tell where the rows went.
    beginResetModel();
    m_rows = std::move(rest);
    endResetModel();
    if (m_setter)
        m_setter(m_rows);
    return destination;
}

Qt::DropAction DNDArrayController::dropActionForModifiers(Qt::KeyboardModifiers modifiers) {
    return modifiers.testFlag(Qt::AltModifier) ? Qt::CopyAction : Qt::MoveAction;
}

int DNDArrayController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DNDArrayController::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_keys.size());
}

QVariant DNDArrayController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // A key missing from the row's map gives an invalid QVariant, which shows as an empty cell.
    return m_rows.at(static_cast<size_t>(index.row())).value(m_keys.at(index.column()));
}

bool DNDArrayController::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    Rows copy = m_rows;
    // Assigning through the map's operator[] adds the key if the row did not have it yet.
    copy[static_cast<size_t>(index.row())][m_keys.at(index.column())] = value;
    m_rows = copy;
    emit dataChanged(index, index);
    if (m_setter)
        m_setter(copy);
    return true;
}

Qt::ItemFlags DNDArrayController::flags(const QModelIndex& index) const {
    // The drop flag is also set for the invalid index, which stands for the table itself; views
    // need it there to allow drops between rows and below the last one.
    Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid())
        f |= Qt::ItemIsDragEnabled | Qt::ItemIsEditable;
    return f;
}

QStringList DNDArrayController::mimeTypes() const {
    return {QString::fromLatin1(kMovedRowsType)};
}

QMimeData* DNDArrayController::mimeData(const QModelIndexList& indexes) const {
    // A view passes one index per selected cell, so the set reduces a row with several columns to
    // a single entry and sorts the rows.
    std::set<int> rows;
    for (const QModelIndex& index : indexes)
        rows.insert(index.row());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Who made the drag: drops from any other controller are refused.
    out << quint64(reinterpret_cast<quintptr>(this)) << quint32(rows.size());
    for (int r : rows)
        out << qint32(r);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kMovedRowsType), bytes);
    return data;
}

// Expects the layout mimeData() writes: a 64-bit owner, a 32-bit count, then that many 32-bit
// rows. On failure rows may already hold some entries, so the caller must use it only when the
// answer is true.
bool DNDArrayController::readRows(const QMimeData* data, std::set<int>& rows) const {
    if (!data || !data->hasFormat(QString::fromLatin1(kMovedRowsType)))
        return false;
    QByteArray bytes = data->data(QString::fromLatin1(kMovedRowsType));
    QDataStream in(bytes);
    quint64 owner = 0;
    quint32 count = 0;
    in >> owner >> count;
    if (in.status() != QDataStream::Ok || owner != quint64(reinterpret_cast<quintptr>(this)) ||
        count > m_rows.size())
        return false;
    for (quint32 i = 0; i < count; ++i) {
        qint32 r = -1;
        in >> r;
        if (in.status() != QDataStream::Ok || r < 0 || r >= static_cast<qint32>(m_rows.size()))
            return false;
        rows.insert(r);
    }
    return true;
}

bool DNDArrayController::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                         const QModelIndex&) const {
    // Only the type is checked while hovering; the owner and the row numbers are checked by
    // readRows() when the drop lands.
    return data && data->hasFormat(QString::fromLatin1(kMovedRowsType));
}

bool DNDArrayController::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                      const QModelIndex& parent) {
    const Qt::KeyboardModifiers modifiers =
        m_modifiers ? m_modifiers() : QGuiApplication::keyboardModifiers();
    if (modifiers.testFlag(Qt::AltModifier))
        return false;
    std::set<int> rows;
    if (!readRows(data, rows))
        return false;
    // A drop on a row inserts above it; no row means the end.
    int t = row >= 0 ? row : (parent.isValid() ? parent.row() : static_cast<int>(m_rows.size()));
    // This is stored after the move has returned, so the setter, which runs inside the move, still
    // sees the indexes of the previous drop.
    m_lastMoved = moveObjectsInArrangedObjectsFromIndexes(rows, std::max(0, t));
    return true;
}
