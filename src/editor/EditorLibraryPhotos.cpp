// Receiving files another application promises in a drop: placeholders while they come, a
// private staging folder, moving each file into the received media and importing it; holding
// received files while the tab has no document, and sweeping held files nobody uses.
#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "media/MediaLibrary.h"
#include "media/PromisedFiles.h"
#include "media/PromisedMedia.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using editor_internal::standardized;

using namespace Qt::StringLiterals;

// One drop, shared by every step of it; main thread only.
struct EditorModel::PromisedDrop {
    // Key under which this drop's placeholders are listed in m_incomingDrop and its pending
    // cancels are counted in m_incomingCancels.
    QUuid id;
    // One placeholder per expected file, made up front; arrivals take the first one still listed
    // and not taken, in this order.
    QList<QUuid> placeholders;
    // Deliveries still expected; every arrival lowers it, whether it succeeds, fails or is
    // cancelled, and the timeout sets it to zero.
    int remaining = 0;
    // Deliveries that could not be moved or copied into the destination, reported once when the
    // drop finishes.
    int failures = 0;
    // Asset ids from every import of this drop so far; the media selection is reset to this whole
    // list after each import.
    QList<QUuid> imported;
    // A folder named by an uppercase UUID under the holding folder's incoming folder; the sweep
    // keeps it only while the drop is unfinished and not abandoned.
    QString staging;
    QString destination;
    PromisedSources sources;
    // Placeholders whose file is being imported, so two imports never share one.
    IDSet taken;
    // Files moved out of staging whose import has not answered yet.
    QSet<QString> arriving;
    // Cancelled by finishPromisedDrop, so a finished drop never reaches promisedDropTimedOut's
    // work.
    TimerHandle timeout = 0;
    // Makes finishPromisedDrop run its work once, however many paths reach it.
    bool finished = false;
    // The tab closed while files were still coming.
    bool abandoned = false;
};

namespace {

// Ten minutes after the drop starts, it is finished even if files are still due; those files are
// not counted as failures.
constexpr double giveUpSeconds = 600;
// Parent of every staging folder inside the holding folder; the sweep's first pass skips it and
// handles it separately.
const QString incomingName = u".incoming"_s;

// The same stored value as PromisedMedia's folder override, so setting it here also changes what
// PromisedMedia sees.
std::optional<QString> &holdingOverride() { return PromisedMedia::folderOverride(); }

// The drops of every tab, for the sweep; entries go when their drop does.
QList<std::weak_ptr<EditorModel::PromisedDrop>> &everyDrop() {
    // Weak pointers only, so this list never keeps a drop alive; expired entries are pruned
    // whenever a drop is added.
    static QList<std::weak_ptr<EditorModel::PromisedDrop>> drops;
    return drops;
}

// Clearing arriving lets the sweep remove those files; emptying sources before cancelling them
// breaks the cycle that keeps the drop alive.
void abandon(EditorModel::PromisedDrop &drop) {
    drop.abandoned = true;
    drop.arriving.clear();
    // The sources hold the steps that hold the drop.
    for (const auto &source : std::exchange(drop.sources, {}))
        source->cancel();
}

// True only while the model's shared flag still exists and is still set.
bool isAlive(const std::weak_ptr<bool> &alive) {
    const auto a = alive.lock();
    return a && *a;
}

// Something is at `path`, a dangling symbolic link included.
bool occupied(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A symbolic link is removed itself, never what it leads to.
void removeItem(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

// Weak list of one model's drops; when the book is destroyed, each unfinished drop is abandoned so
// its sources stop and its files become sweepable.
struct EditorModel::PromisedDropBook {
    QList<std::weak_ptr<PromisedDrop>> drops;
    ~PromisedDropBook() {
        for (const auto &weak : drops)
            if (const auto drop = weak.lock(); drop && !drop->finished)
                abandon(*drop);
    }
};

// An override replaces the app data folder for every caller, including the sweep.
QString EditorModel::photosHoldingFolder() {
    if (const auto &folder = holdingOverride())
        return standardized(*folder);
    return standardized(AppPaths::folder(AppPaths::Kind::data, u"From Photos"_s));
}

void EditorModel::setPhotosHoldingFolderOverride(const std::optional<QString> &folder) {
    holdingOverride() = folder;
}

// With a document, files go into a "From Photos" folder beside it; without one, they wait in the
// shared holding folder.
QString EditorModel::photosDestinationFolder() const {
    if (!m_fileURL)
        return photosHoldingFolder();
    return standardized(QFileInfo(*m_fileURL).absolutePath() + u"/From Photos"_s);
}

// Adds " 2", " 3" and so on before the last dot until a name is free. "photo.jpg" becomes "photo
// 2.jpg", "a.tar.gz" becomes "a.tar 2.gz", and ".hidden" becomes ".hidden 2", because a leading
// dot is not treated as an extension.
QString EditorModel::freeFileURL(const QString &path) {
    if (!occupied(path))
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString folder = info.path() + u'/';
    for (int n = 2;; ++n) {
        const QString candidate = folder + stem + u' ' + QString::number(n) + extension;
        if (!occupied(candidate))
            return candidate;
    }
}

void EditorModel::receivePromisedFiles(const PromisedSources &given) {
    PromisedSources sources = given;
    // Null sources are dropped; with none left, no folder, placeholder or import is started.
    sources.removeAll(nullptr);
    if (sources.isEmpty())
        return;

    auto drop = std::make_shared<PromisedDrop>();
    drop->id = QUuid::createUuid();
    drop->destination = photosDestinationFolder();
    drop->staging = photosHoldingFolder() + u'/' + incomingName + u'/' +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(drop->destination);
    QDir().mkpath(drop->staging);

    // Each source gets at least one placeholder even when it reports zero or fewer files. For
    // example, counts of 3 and 0 give 4 placeholders.
    int expected = 0;
    for (const auto &source : sources)
        expected += std::max(1, source->count());
    // The setters take whole values, so copies are edited and handed back.
    QHash<QUuid, QUuid> drops = m_incomingDrop;
    for (int i = 0; i < expected; ++i) {
        const QUuid placeholder = QUuid::createUuid();
        drop->placeholders.append(placeholder);
        drops.insert(placeholder, drop->id);
    }
    setIncomingDrop(std::move(drops));
    QList<QUuid> files = m_incomingFiles;
    files.append(drop->placeholders);
    setIncomingFiles(std::move(files));
    // Clears the media folder and reveals the first new placeholder so the incoming files are in
    // view.
    setMediaFolder(std::nullopt);
    setMediaReveal(
        MediaReveal{MediaPick::incoming(drop->placeholders.first()), QUuid::createUuid()});
    // Paired with the single endExternalImport in finishPromisedDrop.
    beginExternalImport();

    drop->remaining = expected;
    drop->sources = sources;
    if (!m_promisedDrops)
        m_promisedDrops = std::make_shared<PromisedDropBook>();
    auto &book = m_promisedDrops->drops;
    book.removeIf([](const std::weak_ptr<PromisedDrop> &d) { return d.expired(); });
    book.append(drop);
    auto &all = everyDrop();
    all.removeIf([](const std::weak_ptr<PromisedDrop> &d) { return d.expired(); });
    all.append(drop);

    // Callbacks hold only a weak flag; anything arriving after the model is gone is ignored.
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *loop = &mainLoop();
    // Every result, success or failure, is posted to the main loop and handled there one at a
    // time; a failure arrives as an empty path.
    auto deliver = [this, alive, loop, drop](std::optional<QString> path) {
        loop->post([this, alive, drop, path = std::move(path)] {
            if (isAlive(alive))
                promisedFileArrived(drop, path);
        });
    };
    for (const auto &source : sources)
        source->start(
            drop->staging, [deliver](int, const QString &path) { deliver(path); },
            [deliver](int, const QString &) { deliver(std::nullopt); });
    // The timer holds the drop strongly until it fires or is cancelled.
    drop->timeout = mainLoop().after(giveUpSeconds, [this, alive, drop] {
        if (isAlive(alive))
            promisedDropTimedOut(drop);
    });
}

void EditorModel::promisedFileArrived(const std::shared_ptr<PromisedDrop> &drop,
                                      const std::optional<QString> &delivered) {
    // Lowered first, so a cancelled or failed delivery still counts toward finishing.
    drop->remaining -= 1;
    // Only what was written into the staging folder is ours to move or remove.
    const std::optional<QString> path =
        delivered ? std::optional(standardized(*delivered)) : std::nullopt;
    // A path outside staging, or the staging folder itself, is copied rather than moved and is
    // never removed.
    const bool staged = path && pathContains(drop->staging, *path) && *path != drop->staging;
    const auto finishIfDone = [this, &drop] {
        if (!drop->finished && drop->remaining <= 0 && drop->arriving.isEmpty())
            finishPromisedDrop(drop, drop->failures);
    };

    // Each pending cancel for this drop consumes one arrival; that file is discarded and no
    // placeholder is touched.
    if (const int cancelled = m_incomingCancels.value(drop->id); cancelled > 0) {
        QHash<QUuid, int> cancels = m_incomingCancels;
        cancels.insert(drop->id, cancelled - 1);
        setIncomingCancels(std::move(cancels));
        if (staged)
            removeItem(*path);
        finishIfDone();
        return;
    }

    // A slot can be missing when every placeholder has been removed from the incoming list or is
    // already taken; the import still goes ahead without one.
    std::optional<QUuid> slot;
    for (const QUuid &placeholder : drop->placeholders)
        if (m_incomingFiles.contains(placeholder) && !drop->taken.contains(placeholder)) {
            slot = placeholder;
            break;
        }

    std::optional<QString> target;
    if (path) {
        // The file keeps its delivered name, made unique in the destination.
        const QString free = freeFileURL(drop->destination + u'/' + QFileInfo(*path).fileName());
        if (staged ? QFile::rename(*path, free) : QFile::copy(*path, free))
            target = free;
    }
    // A failed move or copy removes one placeholder and its selection, so the list shrinks as
    // files fail.
    if (!target) {
        drop->failures += 1;
        if (slot) {
            QList<QUuid> files = m_incomingFiles;
            files.removeAll(*slot);
            setIncomingFiles(std::move(files));
            IDSet selected = m_incomingSelection;
            selected.remove(*slot);
            setIncomingSelection(std::move(selected));
        }
        finishIfDone();
        return;
    }

    if (slot)
        drop->taken.insert(*slot);
    // Keeps the drop from finishing, and the sweep from deleting the file, until the import
    // answers.
    drop->arriving.insert(*target);
    std::weak_ptr<bool> alive = m_alive;
    importFiles({*target}, true,
                [this, alive, drop, slot, file = *target](const QList<MediaAsset> &assets) {
                    if (isAlive(alive))
                        promisedImportDone(drop, slot, file, assets);
                });
}

// Runs once per import; the placeholder goes only now, so the list shows a pending entry until the
// asset appears.
void EditorModel::promisedImportDone(const std::shared_ptr<PromisedDrop> &drop,
                                     const std::optional<QUuid> &slot, const QString &file,
                                     const QList<MediaAsset> &assets) {
    for (const MediaAsset &asset : assets)
        drop->imported.append(asset.id);
    setMediaSelection(IDSet(drop->imported.begin(), drop->imported.end()));
    setFolderSelection({});
    drop->arriving.remove(file);
    if (slot) {
        drop->taken.remove(*slot);
        QList<QUuid> files = m_incomingFiles;
        files.removeAll(*slot);
        setIncomingFiles(std::move(files));
        IDSet selected = m_incomingSelection;
        selected.remove(*slot);
        setIncomingSelection(std::move(selected));
    }
    // The drop finishes on whichever call, arrival or import, last brings both counts to zero.
    if (!drop->finished && drop->remaining <= 0 && drop->arriving.isEmpty())
        finishPromisedDrop(drop, drop->failures);
}

// The failures argument is used instead of the drop's count, so the timeout can finish the drop
// without reporting.
void EditorModel::finishPromisedDrop(const std::shared_ptr<PromisedDrop> &drop, int failures) {
    if (drop->finished)
        return;
    drop->finished = true;
    mainLoop().cancel(drop->timeout);
    endExternalImport();
    // Anything still in staging, such as a discarded file, goes with the folder.
    QDir(drop->staging).removeRecursively();

    // Cancels this drop never consumed are dropped, so they cannot affect a later drop.
    if (m_incomingCancels.contains(drop->id)) {
        QHash<QUuid, int> cancels = m_incomingCancels;
        cancels.remove(drop->id);
        setIncomingCancels(std::move(cancels));
    }
    // Removes every placeholder mapped to this drop and deselects it.
    QHash<QUuid, QUuid> drops = m_incomingDrop;
    IDSet selected = m_incomingSelection;
    for (auto it = drops.begin(); it != drops.end();) {
        if (*it == drop->id) {
            selected.remove(it.key());
            it = drops.erase(it);
        } else {
            ++it;
        }
    }
    setIncomingDrop(std::move(drops));
    setIncomingSelection(std::move(selected));
    // A placeholder whose file came while it was being imported after a cancel has no file
    // left to wait for.
    const IDSet own(drop->placeholders.begin(), drop->placeholders.end());
    QList<QUuid> files = m_incomingFiles;
    if (files.removeIf([&](const QUuid &id) { return own.contains(id); }) > 0)
        setIncomingFiles(std::move(files));
    // Late files still come while someone else keeps a source; the steps then hold the drop.
    drop->sources.clear();

    // Zero failures reports nothing; one and several use different wording.
    if (failures == 1)
        ErrorReport::report(*this, u"Import"_s, u"One file couldn't be brought in."_s);
    else if (failures > 1)
        ErrorReport::report(*this, u"Import"_s,
                            QString::number(failures) + u" files couldn't be brought in."_s);
}

// If nothing is still expected, the drop is only waiting on imports, and finishing here would cut
// them off, so it returns.
void EditorModel::promisedDropTimedOut(const std::shared_ptr<PromisedDrop> &drop) {
    if (drop->finished || drop->remaining < 1)
        return;
    drop->remaining = 0;
    finishPromisedDrop(drop, 0);
}

// Deletes each top-level entry in the holding folder that no open tab, history or in-flight import
// points into, then clears staging folders of drops no longer running.
void EditorModel::sweepHeldPhotos() {
    const QString holding = photosHoldingFolder();
    const QDir folder(holding);
    if (!folder.exists())
        return;
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // The holding folder is shared: any open tab may use a held file, also only in its
    // history, and a tab still waiting for its document or draft may use any of them.
    QList<EditorModel *> models = host().tabs();
    // The calling model counts even if the host does not list it as a tab.
    if (!models.contains(this))
        models.append(this);
    bool someoneWaits = false;
    QSet<QString> used;
    const auto note = [&used](const Project &p) {
        for (const MediaAsset &a : p.assets) {
            used.insert(a.path);
            if (a.playablePath)
                used.insert(*a.playablePath);
        }
    };
    for (const EditorModel *m : std::as_const(models)) {
        if (!m)
            continue;
        // While another tab restores, any held file may be needed, so no held entry is deleted;
        // staging folders are still swept.
        if (m != this && (m->needsRestore() || m->pendingSessionPath() || m->isRestoring()))
            someoneWaits = true;
        note(m->project());
        for (const Project &p : m->undoStack())
            note(p);
        for (const Project &p : m->redoStack())
            note(p);
        if (m->liveSnapshot())
            note(*m->liveSnapshot());
    }
    // Staging folder names of live drops that have not finished; abandoned drops are left out.
    QSet<QString> running;
    for (const auto &weak : everyDrop()) {
        const auto drop = weak.lock();
        if (!drop || drop->abandoned)
            continue;
        used.unite(drop->arriving);
        if (!drop->finished)
            running.insert(QFileInfo(drop->staging).fileName());
    }

    // The canonical spelling is a second way to match, for when the holding path runs through a
    // link; an empty result means it could not be resolved.
    const QString canonical = QFileInfo(holding).canonicalFilePath();
    for (const QString &name : names) {
        if (name == incomingName || someoneWaits)
            continue;
        QStringList ways{holding + u'/' + name};
        if (!canonical.isEmpty() && canonical != holding)
            ways.append(canonical + u'/' + name);
        // An entry is in use if any used path lies at or inside it, under either spelling.
        const bool inUse = std::any_of(used.begin(), used.end(), [&](const QString &path) {
            return std::any_of(ways.begin(), ways.end(),
                               [&](const QString &way) { return pathContains(way, path); });
        });
        if (!inUse)
            removeItem(ways.first());
    }

    const QString incoming = holding + u'/' + incomingName;
    const QFileInfo incomingInfo(incoming);
    // An incoming item that is a link or a plain file is removed itself, and nothing below it is
    // looked at.
    if (incomingInfo.isSymLink() || !incomingInfo.isDir()) {
        if (occupied(incoming))
            removeItem(incoming);
        return;
    }
    const QStringList staging = QDir(incoming).entryList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : staging)
        if (!running.contains(name))
            removeItem(incoming + u'/' + name);
    // Succeeds only when the folder is empty, so it stays while any drop is running.
    QDir().rmdir(incoming);
}
