// Named places of the editor window that the Magic overlays draw to and the input lock asks
// about: "magicButton", "library", "libraryList", "inspector", "viewer", "addText", "addSolid",
// and one key per media item (its asset id, upper-case). A panel marks a widget under a key;
// a lookup answers the widget's rectangle as laid out now, so a resized panel needs no new
// registration. Widgets are held weakly and never kept alive here.
//
// Places that are rows of a list (media items) come from a provider over the list view: it is
// asked for keys that no marked widget answers.
//
// Main thread only.
#pragma once

#include <QAbstractItemView>
#include <QModelIndex>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace MagicAnchors {

// Marks `view` as the newest holder of `key`; an empty key does nothing. Marking again makes
// it the newest again; entries of destroyed widgets are dropped on the way.
void mark(QWidget *view, const QString &key);

// Answers the rectangle of a key in `owner`'s coordinates, or none; asked only while `owner`
// is usable. The newest provider is asked first.
using Provider = std::function<std::optional<QRectF>(const QString &key)>;
void provide(QWidget *owner, Provider provider);

// The media library: `panel` as "library", `list` as "libraryList", and each media item's
// row of `list` under its asset id (36 upper-case characters, 8-4-4-4-12), found by `indexOf`.
void markLibrary(QWidget *panel, QAbstractItemView *list,
                 std::function<QModelIndex(const QUuid &asset)> indexOf);

// The rectangle of the newest usable holder of `key`, in its window's coordinates (top-left
// origin). Usable: alive, inside a window, and visible up to that window. With `window`
// given, only holders inside that window count.
std::optional<QRectF> frame(const QString &key, const QWidget *window = nullptr);

// The widget answering `key` now (the holder, or the provider's owner).
QWidget *holder(const QString &key, const QWidget *window = nullptr);

// How many entries the key holds, dead ones included (for tests of the pruning).
int entryCount(const QString &key);

} // namespace MagicAnchors
