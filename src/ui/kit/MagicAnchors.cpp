/*
 * Keeps one process-wide registry of weakly held widgets under string keys, plus provider
 * callbacks. mark() and provide() add entries. frame() and holder() search the marked widgets from
 * newest to oldest, then the providers from newest to oldest. Each candidate must be alive, not a
 * window itself, inside the requested window and visible to its window. Rectangles are mapped into
 * the top-level window's coordinates at lookup time.
 */
#include "ui/kit/MagicAnchors.h"

#include <QHash>
#include <QList>

#include <vector>

namespace {

struct AnchorProvider {
    QPointer<QWidget> owner;
    MagicAnchors::Provider answer;
};

struct AnchorRegistry {
    // New holders are appended, so lookups walk each list from the end.
    QHash<QString, QList<QPointer<QWidget>>> views; // oldest first
    std::vector<AnchorProvider> providers;          // oldest first
};

AnchorRegistry &anchorRegistry() {
    static AnchorRegistry r;
    return r;
}

bool anchorUsable(const QWidget *view, const QWidget *window) {
    // A destroyed widget reads as null here, and a top-level widget never counts as an anchor.
    if (!view || view->isWindow())
        return false;
    const QWidget *top = view->window();
    if (window && top != window)
        return false;
    // Visibility is judged relative to the widget's own window, whether or not that window is
    // shown.
    return view->isVisibleTo(top);
}

QRectF anchorInWindow(const QWidget *view, const QRectF &local) {
    // Offsets by the widget's origin in its window: a widget at (100, 40) with local rect (0, 0,
    // 20, 10) gives (100, 40, 20, 10).
    return local.translated(view->mapTo(view->window(), QPoint(0, 0)));
}

} // namespace

namespace MagicAnchors {

void mark(QWidget *view, const QString &key) {
    if (key.isEmpty() || !view)
        return;
    QList<QPointer<QWidget>> &list = anchorRegistry().views[key];
    QList<QPointer<QWidget>> kept;
    kept.reserve(list.size() + 1);
    // The list is rebuilt without dead entries or earlier copies of this view, so the view appears
    // once and last.
    for (const QPointer<QWidget> &entry : list)
        if (entry && entry != view)
            kept.append(entry);
    kept.append(view);
    list = std::move(kept);
}

void provide(QWidget *owner, Provider provider) {
    auto &providers = anchorRegistry().providers;
    // Each owner keeps at most one provider, since a new one replaces its old one. Providers of
    // destroyed owners are dropped here.
    std::erase_if(providers,
                  [owner](const AnchorProvider &p) { return !p.owner || p.owner == owner; });
    providers.push_back({owner, std::move(provider)});
}

void markLibrary(QWidget *panel, QAbstractItemView *list,
                 std::function<QModelIndex(const QUuid &asset)> indexOf) {
    mark(panel, QStringLiteral("library"));
    mark(list, QStringLiteral("libraryList"));
    QPointer<QAbstractItemView> view = list;
    // Owned by the viewport because visualRect() is in viewport coordinates, which
    // anchorInWindow() then maps correctly.
    provide(list->viewport(),
            [view, indexOf = std::move(indexOf)](const QString &key) -> std::optional<QRectF> {
                // Only 36-character upper-case keys can name an item, so lower-case UUID text is
                // rejected before parsing.
                if (!view || key.size() != 36 || key != key.toUpper())
                    return std::nullopt;
                const QUuid id(key);
                if (id.isNull())
                    return std::nullopt;
                const QModelIndex index = indexOf(id);
                if (!index.isValid())
                    return std::nullopt;
                const QRect r = view->visualRect(index);
                // An index with no visual rectangle yields none.
                if (r.isEmpty())
                    return std::nullopt;
                return QRectF(r);
            });
}

QWidget *holder(const QString &key, const QWidget *window) {
    if (key.isEmpty())
        return nullptr;
    const AnchorRegistry &r = anchorRegistry();
    // Marked widgets answer before any provider for the same key.
    if (const auto it = r.views.constFind(key); it != r.views.cend())
        for (qsizetype i = it->size() - 1; i >= 0; --i)
            if (anchorUsable(it->at(i), window))
                return it->at(i);
    for (auto it = r.providers.rbegin(); it != r.providers.rend(); ++it)
        if (anchorUsable(it->owner, window) && it->answer && it->answer(key))
            return it->owner;
    return nullptr;
}

std::optional<QRectF> frame(const QString &key, const QWidget *window) {
    if (key.isEmpty())
        return std::nullopt;
    const AnchorRegistry &r = anchorRegistry();
    if (const auto it = r.views.constFind(key); it != r.views.cend())
        for (qsizetype i = it->size() - 1; i >= 0; --i)
            if (const QWidget *view = it->at(i); anchorUsable(view, window))
                return anchorInWindow(view, QRectF(view->rect()));
    for (auto it = r.providers.rbegin(); it != r.providers.rend(); ++it) {
        if (!anchorUsable(it->owner, window) || !it->answer)
            continue;
        if (const auto local = it->answer(key))
            return anchorInWindow(it->owner, *local);
    }
    return std::nullopt;
}

int entryCount(const QString &key) {
    const AnchorRegistry &r = anchorRegistry();
    const auto it = r.views.constFind(key);
    // Dead entries are counted, since they are pruned only when the key is marked again.
    return it == r.views.cend() ? 0 : int(it->size());
}

} // namespace MagicAnchors
