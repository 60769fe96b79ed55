#include "ui/library/LibraryListModel.h"

#include "model/JsonCoding.h"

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
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant LibraryListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const LibraryItem &it = m_items[index.row()];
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

void LibraryListModel::reindex() {
    m_rows.clear();
    m_rows.reserve(m_items.size());
    for (int i = 0; i < m_items.size(); ++i)
        m_rows.insert(key(m_items[i].pick), i);
}

void LibraryListModel::setItems(QList<LibraryItem> items) {
    QHash<QString, int> newRows;
    newRows.reserve(items.size());
    for (int i = 0; i < items.size(); ++i)
        newRows.insert(key(items[i].pick), i);

    // Remove the rows that go, from the end, in runs.
    for (int i = int(m_items.size()) - 1; i >= 0;) {
        if (newRows.contains(key(m_items[i].pick))) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !newRows.contains(key(m_items[first - 1].pick)))
            --first;
        beginRemoveRows({}, first, i);
        m_items.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }
    // What stays must keep its relative order; a reordering resets the list.
    int last = -1;
    for (const LibraryItem &it : m_items) {
        const int at = newRows.value(key(it.pick));
        if (at < last) {
            beginResetModel();
            m_items = std::move(items);
            reindex();
            endResetModel();
            return;
        }
        last = at;
    }
    // Insert the new rows in runs, updating the kept ones.
    int changedFrom = -1, changedTo = -1;
    for (int i = 0; i < items.size();) {
        if (i < m_items.size() && key(m_items[i].pick) == key(items[i].pick)) {
            if (!(m_items[i] == items[i])) {
                m_items[i] = items[i];
                changedFrom = changedFrom < 0 ? i : changedFrom;
                changedTo = i;
            }
            ++i;
            continue;
        }
        int end = int(items.size());
        if (i < m_items.size()) {
            const QString kept = key(m_items[i].pick);
            end = i;
            while (end < items.size() && key(items[end].pick) != kept)
                ++end;
        }
        beginInsertRows({}, i, end - 1);
        for (int k = i; k < end; ++k)
            m_items.insert(k, items[k]);
        endInsertRows();
        i = end;
    }
    reindex();
    if (changedFrom >= 0)
        emit dataChanged(index(changedFrom), index(changedTo));
}
