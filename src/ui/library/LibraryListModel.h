// The items the library panel lists, in display order: folders, then assets (search results),
// then files still being received. The panel hands it a fresh list on every update; rows that
// stay keep their place and only their data changes, new ones are inserted and gone ones
// removed, so the view keeps its scroll position, hover and any drag in flight. Main thread only.
#pragma once

#include "editor/EditorTypes.h"
#include "ui/library/LibrarySearch.h"

#include <QAbstractListModel>
#include <QHash>

struct LibraryItem {
    MediaPick pick;
    std::optional<MediaAsset> asset;            // for asset picks
    std::optional<Transcript::Snippet> snippet; // while a quoted phrase matches
    std::optional<QString> place;               // while searching, outside the browsed folder
    friend bool operator==(const LibraryItem &, const LibraryItem &) = default;
};

class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QList<LibraryItem> &items() const { return m_items; }
    const LibraryItem &item(int row) const;
    int rowOf(const MediaPick &pick) const;
    QList<MediaPick> pickOrder() const;

    void setItems(QList<LibraryItem> items);

    // A key that tells picks apart across kinds.
    static QString key(const MediaPick &pick);

  private:
    // While setItems removes or inserts rows: rows below `done` are `front`'s, the rest are
    // `rest`'s from `from` on.
    struct Merge {
        const QList<LibraryItem> *front = nullptr;
        int done = 0;
        const QList<LibraryItem> *rest = nullptr;
        qsizetype from = 0;
    };

    QList<LibraryItem> m_items;
    Merge m_merge;
    QHash<QString, int> m_rows;
};
