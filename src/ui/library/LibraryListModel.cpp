#include "ui/library/LibraryListModel.h"

#include "model/JsonCoding.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

QString LibraryListModel::key(const MediaPick &pick) {
    switch (pick.kind) {
    case MediaPick::Kind::asset:
        return u"a"_s + json::uuidString(pick.id);
    case MediaPick::Kind::incoming:
        return u"i"_s + json::uuidString(pick.id);
    case MediaPick::Kind::folder:
        break;
    }
    return u"f"_s + pick.path;
}

int LibraryListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    return m_merge.front ? m_merge.done + int(m_merge.rest->size() - m_merge.from)
                         : int(m_items.size());
}

const LibraryItem &LibraryListModel::item(int row) const {
    if (!m_merge.front)
        return m_items.at(row);
    return row < m_merge.done ? m_merge.front->at(row)
                              : m_merge.rest->at(m_merge.from + row - m_merge.done);
}

QVariant LibraryListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LibraryItem &it = item(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (it.asset)
            return it.asset->name;
        if (it.pick.kind == MediaPick::Kind::folder)
            return MediaTree::name(it.pick.path);
        return u"Importing…"_s;
    }
    return {};
}

int LibraryListModel::rowOf(const MediaPick &pick) const { return m_rows.value(key(pick), -1); }

QList<MediaPick> LibraryListModel::pickOrder() const {
    QList<MediaPick> out;
    out.reserve(m_items.size());
    for (const LibraryItem &it : m_items)
        out.append(it.pick);
    return out;
}

void LibraryListModel::setItems(QList<LibraryItem> items) {
    QHash<QString, int> newRows;
    newRows.reserve(items.size());
    for (int i = 0; i < items.size(); ++i)
        newRows.insert(key(items[i].pick), i);

    // Remove the rows that go, in runs, front to back. Meanwhile the rows read as the kept rows
    // passed so far, then the old rows not reached yet, so nothing shifts on each removal.
    QList<LibraryItem> kept;
    kept.reserve(m_items.size());
    QList<int> keptAt; // each kept row's place in `items`
    keptAt.reserve(m_items.size());
    m_merge = {&kept, 0, &m_items, 0};
    for (int j = 0; j < m_items.size();) {
        const int to = newRows.value(key(m_items[j].pick), -1);
        if (to >= 0) {
            kept.append(std::move(m_items[j]));
            keptAt.append(to);
            m_merge.done = int(kept.size());
            m_merge.from = ++j;
            continue;
        }
        int end = j + 1;
        while (end < m_items.size() && !newRows.contains(key(m_items[end].pick)))
            ++end;
        const int row = int(kept.size());
        beginRemoveRows({}, row, row + end - j - 1);
        m_merge.from = end;
        endRemoveRows();
        j = end;
    }
    m_merge = {};
    m_items = std::move(kept);

    // What stays must keep its relative order; a reordering resets the list.
    if (!std::is_sorted(keptAt.cbegin(), keptAt.cend())) {
        beginResetModel();
        m_items = std::move(items);
        m_rows = std::move(newRows);
        endResetModel();
        return;
    }
    // Insert the new rows in runs, the same way: the new list up to where the inserting got,
    // then the kept rows not reached yet.
    m_merge = {&items, 0, &m_items, 0};
    int changedFrom = -1, changedTo = -1;
    for (int i = 0; i < items.size();) {
        if (m_merge.from < m_items.size() && m_items[m_merge.from].pick == items[i].pick) {
            if (!(m_items[m_merge.from] == items[i])) {
                changedFrom = changedFrom < 0 ? i : changedFrom;
                changedTo = i;
            }
            m_merge.done = ++i;
            ++m_merge.from;
            continue;
        }
        const int end = m_merge.from < m_items.size() ? keptAt[m_merge.from] : int(items.size());
        beginInsertRows({}, i, end - 1);
        m_merge.done = end;
        endInsertRows();
        i = end;
    }
    m_merge = {};
    m_items = std::move(items);
    m_rows = std::move(newRows);
    if (changedFrom >= 0)
        emit dataChanged(index(changedFrom), index(changedTo));
}
