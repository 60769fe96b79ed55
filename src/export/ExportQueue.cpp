/*
 * Runs exports one at a time through a single Exporter. Enqueue appends a waiting item and calls
 * runNext, which starts the first waiting item only when none is running and a media store is
 * known. The exporter's state changes come back, posted to the loop, into exporterStateChanged,
 * which settles the running item and calls runNext again. Once nothing waits or runs, a timer
 * clears the finished items after a delay unless the queue is held open.
 */
#include "ExportQueue.h"

#include "media/MediaStore.h"

#include <QFileInfo>

#include <cmath>

namespace {
// Every hyphen becomes the Unicode minus sign, so negative loudness values show with it.
QString withMinusSigns(QString text) { return text.replace(QLatin1Char('-'), QChar(0x2212)); }
} // namespace

QString ExportQueue::Item::name() const { return QFileInfo(path).fileName(); }

std::optional<QString> ExportQueue::Item::loudnessText() const {
    if (!settings.loudness || !reached)
        return std::nullopt;
    QString text = QString::number(reached->lufs, 'f', 1) + QStringLiteral(" LUFS");
    // The target is shown only when it is missed by more than 1, e.g. reached -16.2 against -14
    // gives "−16.2 LUFS (target −14)"; the target is rounded to a whole number.
    if (std::fabs(reached->lufs - *settings.loudness) > 1)
        text += QStringLiteral(" (target %1)").arg(qint64(std::round(*settings.loudness)));
    return withMinusSigns(text);
}

ExportQueue::ExportQueue(MainLoop &loop, QObject *parent)
    : QObject(parent), m_loop(loop), m_startedAt(loop.mediaTime()), m_exporter(loop) {
    connect(&m_exporter, &Exporter::progressChanged, this,
            [this] { setProgress(m_exporter.progress()); });
    // Read later, not as published: runNext() resets the exporter to idle just before it
    // starts the next item, and that passing idle must not cancel the new item.
    connect(&m_exporter, &Exporter::stateChanged, this, [this] {
        // The QPointer makes a posted call that arrives after the queue is destroyed do nothing.
        QPointer<ExportQueue> self(this);
        m_loop.post([self] {
            if (self)
                self->exporterStateChanged();
        });
    });
}

ExportQueue::~ExportQueue() {
    // A pending clear and any running export must not outlive the queue.
    m_loop.cancel(m_clearTimer);
    m_exporter.cancel();
}

void ExportQueue::setProgress(double progress) {
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

QUuid ExportQueue::enqueue(const Project &project, MediaStore &media,
                           const ExportSettings &settings, const QString &path, bool noReplace) {
    // The latest store is kept and used for every later item; nothing starts until one enqueue has
    // given it.
    m_media = &media;
    // A new item stops a pending clear, so finished items stay listed while the queue is busy.
    m_loop.cancel(m_clearTimer);
    Item item;
    item.id = QUuid::createUuid();
    item.path = path;
    item.project = project;
    item.settings = settings;
    item.noReplace = noReplace;
    m_items.append(item);
    emit itemsChanged();
    runNext();
    return item.id;
}

void ExportQueue::runNext() {
    const bool anyRunning = std::any_of(m_items.begin(), m_items.end(),
                                        [](const Item &i) { return i.status == Status::running; });
    if (!anyRunning && m_media) {
        // Items start in the order they were added.
        for (Item &item : m_items) {
            if (item.status != Status::waiting)
                continue;
            item.status = Status::running;
            // Progress and start time are reset before the export starts, since timeLeft reads
            // both.
            setProgress(0);
            m_startedAt = m_loop.mediaTime();
            emit itemsChanged();
            m_exporter.reset();
            m_exporter.setNoReplace(item.noReplace);
            m_exporter.exportProject(item.project, *m_media, item.settings, item.path);
            return;
        }
    }
    // The clear is armed only once nothing waits or runs and the list is not empty.
    if (hasUnfinished())
        return;
    if (!m_items.isEmpty())
        scheduleClear();
}

void ExportQueue::cancel(const QUuid &id) {
    for (Item &item : m_items) {
        if (item.id != id)
            continue;
        if (item.status == Status::running) {
            // The status is not changed here: the exporter going idle later marks the item
            // cancelled in exporterStateChanged.
            m_exporter.cancel();
        } else if (item.status == Status::waiting) {
            item.status = Status::cancelled;
            emit itemsChanged();
            // The queue may have nothing left to do: arm the clearing.
            runNext();
        }
        return;
    }
}

void ExportQueue::clearFinished() {
    const qsizetype before = m_items.size();
    m_items.removeIf([](const Item &i) { return i.isFinished(); });
    if (m_items.size() != before)
        emit itemsChanged();
}

void ExportQueue::scheduleClear() {
    m_loop.cancel(m_clearTimer);
    // A queue of only cancelled items clears sooner, after 4 rather than 12.
    const bool allCancelled = std::all_of(m_items.begin(), m_items.end(), [](const Item &i) {
        return i.status == Status::cancelled;
    });
    QPointer<ExportQueue> self(this);
    m_clearTimer = m_loop.after(allCancelled ? 4.0 : 12.0, [self] {
        if (!self)
            return;
        self->m_clearTimer = 0;
        // Checked again when the timer fires, since items may have been added or the queue held
        // open meanwhile.
        if (!self->hasUnfinished() && !self->m_holdOpen)
            self->clearFinished();
    });
}

bool ExportQueue::isClearScheduled() const { return m_clearTimer != 0; }

void ExportQueue::setHoldOpen(bool hold) {
    m_holdOpen = hold;
    // Releasing the hold rearms the clear when nothing is left to run.
    if (!m_holdOpen && !hasUnfinished())
        scheduleClear();
}

std::optional<ExportQueue::Item> ExportQueue::running() const {
    for (const Item &item : m_items)
        if (item.status == Status::running)
            return item;
    return std::nullopt;
}

int ExportQueue::waiting() const {
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [](const Item &i) { return i.status == Status::waiting; }));
}

bool ExportQueue::hasUnfinished() const {
    return std::any_of(m_items.begin(), m_items.end(), [](const Item &i) {
        return i.status == Status::waiting || i.status == Status::running;
    });
}

std::optional<double> ExportQueue::timeLeft() const {
    // No estimate until progress passes 3%; e.g. 30 elapsed at 0.25 gives 30 / 0.25 × 0.75 = 90
    // left.
    if (!running() || m_progress <= 0.03)
        return std::nullopt;
    const double elapsed = m_loop.mediaTime() - m_startedAt;
    return elapsed / m_progress * (1 - m_progress);
}

void ExportQueue::exporterStateChanged() {
    Item *item = nullptr;
    for (Item &i : m_items) {
        if (i.status == Status::running) {
            item = &i;
            break;
        }
    }
    if (!item)
        return;
    const Exporter::State state = m_exporter.state();
    switch (state.kind) {
    case Exporter::State::Kind::running:
        return;
    // An exporter back at idle while an item runs means that item was cancelled.
    case Exporter::State::Kind::idle:
        item->status = Status::cancelled;
        break;
    case Exporter::State::Kind::failed:
        item->status = Status::failed;
        item->failure = state.message;
        break;
    case Exporter::State::Kind::done:
        item->reached = m_exporter.reached();
        item->status = Status::done;
        // The exporter reports a path when it wrote to another name, such as under noReplace.
        if (!state.path.isEmpty())
            item->path = state.path;
        break;
    }
    emit itemsChanged();
    runNext();
}
