/*
 * Provides transcripts for media files from three places: a map in memory, a JSON file per media
 * file in the data folder, and a speech engine run on the work pool one file at a time. `request`
 * and `ready` queue files, `scheduleNext` defers `startNext` to the event loop, and the worker's
 * result goes through the link to `finish`, which keeps it, saves it, answers the waiters and
 * starts the next file. `m_states` records each path's progress, `statesChanged` reports changes,
 * and `bump` raises a path's revision whenever its transcript may have changed. `forget` and
 * `languageChanged` mark a running file stale so its result is not kept.
 */
#include "media/Transcripts.h"

#include "media/CacheNames.h"
#include "media/JobLink.h"
#include "platform/AppPaths.h"
#include "platform/BackgroundShare.h"
#include "platform/MainLoop.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPool.h"
#include "platform/av/PlaybackGate.h"
#include "platform/speech/SpeechRecognizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString folderName = u"Transcripts"_s;

} // namespace

Transcripts::Engine Transcripts::builtInEngine() {
    Engine e;
    e.available = [] { return SpeechRecognizer::isAvailable(); };
    e.supportedLocale = [](const QString &chosen) -> std::optional<QString> {
        if (!SpeechRecognizer::isAvailable() || !SpeechRecognizer::supports(chosen))
            return std::nullopt;
        // The language reported is the recognizer's own, not the one passed in.
        return SpeechRecognizer::language();
    };
    e.supportedLanguages = [] {
        return SpeechRecognizer::isAvailable() ? QStringList{SpeechRecognizer::language()}
                                               : QStringList{};
    };
    e.hear = [](const QString &path, const QString &locale, const ReadCancelPtr &cancel) {
        Heard out;
        const SpeechRecognizer::Heard heard = SpeechRecognizer::hear(path, cancel);
        QList<Transcript::Word> words;
        for (const SpeechRecognizer::Word &w : heard.words)
            words.append({w.start, w.end, w.text});
        switch (heard.outcome) {
        case SpeechRecognizer::Heard::Outcome::heard:
        // A cut-short run still yields its words, but it is marked incomplete, and `finish` does
        // not keep incomplete results.
        case SpeechRecognizer::Heard::Outcome::cut:
            out.kind = Heard::Kind::heard;
            out.transcript = Transcript(std::move(words), locale);
            out.complete = heard.outcome == SpeechRecognizer::Heard::Outcome::heard;
            break;
        case SpeechRecognizer::Heard::Outcome::noSound:
            out.kind = Heard::Kind::heard;
            // Silence gives an empty transcript with an empty language, which `load` accepts under
            // any chosen language.
            out.transcript = Transcript({}, QString());
            break;
        case SpeechRecognizer::Heard::Outcome::failed:
            out.kind = Heard::Kind::failed;
            break;
        }
        return out;
    };
    return e;
}

Transcripts::Transcripts(Engine engine, MainLoop *loop, QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_loop(loop), m_link(Link::make(this, loop)) {
    // Sets `m_currentLanguage` before any request can run.
    refreshLanguage();
}

Transcripts::~Transcripts() {
    // The running read is told to stop before the link closes.
    cancelRunning();
    m_link->close();
}

Transcripts &Transcripts::shared() {
    // Never destroyed: pool workers may still reach it while the program exits. Quitting stops
    // its read so the pool's last wait is short.
    static Transcripts &store = []() -> Transcripts & {
        auto *s = new Transcripts(builtInEngine());
        // At exit the running read is cancelled.
        qAddPostRoutine([] { Transcripts::shared().cancelRunning(); });
        return *s;
    }();
    return store;
}

bool Transcripts::isAvailable() {
    // A missing engine function counts as unavailable.
    const Engine &e = shared().m_engine;
    return e.available && e.available();
}

QStringList Transcripts::supportedLanguages() {
    const Engine &e = shared().m_engine;
    return e.supportedLanguages ? e.supportedLanguages() : QStringList{};
}

std::optional<QString> Transcripts::storedLanguage() {
    const QVariant v = UserDefaults::value(u"speechLanguage"_s);
    // Any stored value that is not a string counts as no choice.
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void Transcripts::refreshLanguage() {
    const std::optional<QString> stored = storedLanguage();
    // No choice or an empty one falls back to the system locale.
    const QLocale chosen = stored && !stored->isEmpty() ? QLocale(*stored) : QLocale::system();
    const QString chosenName = stored && !stored->isEmpty() ? *stored : chosen.name();
    // For "C" or an unknown language the raw name is shown instead of a language name.
    QString display = chosen.language() == QLocale::C || chosen.language() == QLocale::AnyLanguage
                          ? chosenName
                          : QLocale::languageToString(chosen.language());
    std::optional<QString> supported;
    if (m_engine.supportedLocale && !chosenName.isEmpty())
        supported = m_engine.supportedLocale(chosenName == u"C"_s ? u"en_US"_s : chosenName);
    m_currentLanguage = supported;
    // A display name is kept only when the engine supports nothing for the choice; the signal
    // fires only when this changes.
    const std::optional<QString> unsupported =
        supported ? std::nullopt : std::optional<QString>(display);
    if (unsupported != m_unsupportedLanguage) {
        m_unsupportedLanguage = unsupported;
        emit unsupportedLanguageChanged();
    }
}

QString Transcripts::cacheFile(const QUrl &file) {
    // Kept with the user's data, not the caches: a project's captions and the corrections made
    // to them rely on these words, which a cleared cache would take away.
    return AppPaths::dataFolderTakingCache(folderName) + u'/' +
           CacheNames::cacheFileStem(file.toLocalFile()) + u".json"_s;
}

std::optional<Transcript> Transcripts::readCache(const QUrl &file) {
    QFile f(cacheFile(file));
    // The size check rejects a large file before reading it, and the read stops one byte past the
    // limit, so a file that grew in between is refused by `fromJson`.
    if (!RegularFile::open(f) || f.size() > Transcript::maxJsonBytes)
        return std::nullopt;
    return Transcript::fromJson(f.read(Transcript::maxJsonBytes + 1));
}

void Transcripts::save(const Transcript &transcript, const QUrl &file) {
    // `QSaveFile` writes a temporary file and replaces the old one on commit; if it cannot open,
    // nothing is saved and no error is reported.
    QSaveFile f(cacheFile(file));
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QJsonDocument(transcript.toJson()).toJson(QJsonDocument::Compact));
    f.commit();
}

std::optional<Transcript> Transcripts::load(const QUrl &file) {
    std::optional<Transcript> t = readCache(file);
    if (!t)
        return std::nullopt;
    // A cached transcript in another language is refused, unless its language is empty or no
    // language is supported now.
    if (!t->language().isEmpty() && m_currentLanguage && *m_currentLanguage != t->language())
        return std::nullopt;
    // A cache hit is also stored in memory, so later lookups skip the file.
    m_made.insert(file.toLocalFile(), *t);
    return t;
}

void Transcripts::later(double seconds, std::function<void()> work) {
    if (m_loop)
        m_loop->after(seconds, std::move(work));
    else if (seconds <= 0)
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    else
        QTimer::singleShot(int(std::min(seconds, 86400.0) * 1000.0), this, std::move(work));
}

// One counter for all paths, so every bump gives a number higher than any given before.
void Transcripts::bump(const QString &path) { m_revisions.insert(path, ++m_lastRevision); }

void Transcripts::request(const QUrl &file, bool first) {
    if (!m_engine.available || !m_engine.available())
        return;
    const QString p = file.toLocalFile();
    if (m_made.contains(p))
        return;
    // The running file was forgotten: it is marked waiting so `finish` queues it again instead of
    // keeping the stale result.
    if (m_working == file && m_stale.contains(p)) {
        m_states.insert(p, State::waiting);
        emit statesChanged();
        return;
    }
    if (load(file)) {
        m_states.insert(p, State::ready);
        bump(p);
        emit statesChanged();
        return;
    }
    // Already being heard.
    if (m_working == file)
        return;
    // A repeated request does nothing unless it is urgent; an urgent one moves the file to the
    // front.
    if (m_queue.contains(file)) {
        if (!first)
            return;
        m_queue.removeAll(file);
    }
    if (first)
        m_queue.prepend(file);
    else
        m_queue.append(file);
    m_states.insert(p, State::waiting);
    emit statesChanged();
    scheduleNext();
}

void Transcripts::scheduleNext() {
    // Started from the event loop, so a caller sees its request queued before it runs.
    if (m_nextScheduled)
        return;
    // The flag merges many requests into one deferred call.
    m_nextScheduled = true;
    later(0, [weak = std::weak_ptr<Link>(m_link)] {
        // The weak link makes a call that fires after the store is gone do nothing.
        if (const auto link = weak.lock(); link && link->receiver) {
            link->receiver->m_nextScheduled = false;
            link->receiver->startNext();
        }
    });
}

void Transcripts::startNext() {
    // Only one file is heard at a time.
    if (m_working || m_queue.isEmpty())
        return;
    const QUrl file = m_queue.takeFirst();
    const QString p = file.toLocalFile();
    m_working = file;
    m_states.insert(p, State::working);
    emit statesChanged();
    // A file is urgent when a caller of `ready` is waiting for it.
    const bool urgent = !m_waiters.value(p).isEmpty();
    m_cancel = std::make_shared<ReadCancel>();
    m_link->starting();
    // Each run hears in the language chosen when it starts.
    refreshLanguage();
    const auto hear = m_engine.hear;
    // The engine, language and cancel flag are copied so the worker never reads the store's
    // members.
    const std::optional<QString> locale = m_currentLanguage;
    const QString languageName = m_unsupportedLanguage.value_or(QString());
    workPool().start([link = m_link, hear, locale, languageName, file, urgent, cancel = m_cancel] {
        // A lower share of the cores unless asked for now.
        if (!urgent) {
            BackgroundShare::enter();
            PlaybackGate::waitUntilIdle();
        }
        Heard heard;
        // With no supported language the engine is not run at all.
        if (!locale) {
            heard.kind = Heard::Kind::unsupported;
            heard.languageName = languageName;
        } else if (!cancel->isCancelled() && hear) {
            heard = hear(file.toLocalFile(), *locale, cancel);
        }
        // A cancelled run counts as incomplete, so `finish` keeps nothing from it.
        if (cancel->isCancelled())
            heard.complete = false;
        if (!urgent)
            BackgroundShare::leave();
        Link::finish(link, [file, heard](Transcripts &store) { store.finish(file, heard); });
    });
}

void Transcripts::cancelRunning() {
    if (m_cancel)
        m_cancel->cancel();
}

bool Transcripts::isWaiting(const QString &path) const {
    const auto it = m_states.constFind(path);
    return it != m_states.cend() && *it == State::waiting;
}

void Transcripts::finish(const QUrl &file, const Heard &heard) {
    const QString p = file.toLocalFile();
    m_working.reset();
    m_cancel.reset();
    // The stale mark is taken off here so it applies to this run only.
    const bool wasStale = m_stale.remove(p);
    if (heard.kind == Heard::Kind::unsupported) {
        if (m_unsupportedLanguage != heard.languageName) {
            m_unsupportedLanguage = heard.languageName;
            emit unsupportedLanguageChanged();
        }
        // A forgotten file's run leaves no state behind either, so its next run is kept.
        if (wasStale && isWaiting(p)) {
            m_queue.append(file);
        } else {
            if (wasStale)
                m_states.remove(p);
            else
                m_states.insert(p, State::unsupported);
            resumeAll(p, std::nullopt);
        }
        emit statesChanged();
        scheduleNext();
        return;
    }
    const std::optional<Transcript> result =
        heard.kind == Heard::Kind::heard ? heard.transcript : std::nullopt;
    if (wasStale) {
        // Forgotten and requested again: the file is queued for a fresh run and its waiters are
        // kept for that run.
        if (isWaiting(p)) {
            m_queue.append(file);
            emit statesChanged();
            scheduleNext();
            return;
        }
        // Forgotten and not requested again: no state is left for it.
        m_states.remove(p);
    } else if (result && heard.complete) {
        m_made.insert(p, *result);
        m_states.insert(p, State::ready);
        bump(p);
        save(*result, file);
    } else {
        // A run cut short keeps nothing: the next request hears the file again.
        m_states.insert(p, State::failed);
    }
    // Waiters get the heard words even when the run was cut short and nothing was kept.
    resumeAll(p, result);
    emit statesChanged();
    scheduleNext();
}

void Transcripts::resumeAll(const QString &path, const std::optional<Transcript> &result) {
    // The waiters are removed before any is called, so one added by a callback waits for the next
    // run.
    const QList<Waiter> waiters = m_waiters.take(path);
    for (const Waiter &w : waiters)
        w.done(result);
}

void Transcripts::addWaiter(const QString &path, double limit,
                            std::function<void(std::optional<Transcript>)> done) {
    // The id lets the timeout find this one waiter among others for the same path.
    const quint64 id = ++m_lastWaiter;
    m_waiters[path].append({id, std::move(done)});
    // After `limit` seconds a waiter still waiting is removed and told there is no transcript; one
    // already answered is gone and nothing happens.
    later(limit, [weak = std::weak_ptr<Link>(m_link), path, id] {
        const auto link = weak.lock();
        if (!link || !link->receiver)
            return;
        auto &waiters = link->receiver->m_waiters;
        auto it = waiters.find(path);
        if (it == waiters.end())
            return;
        const auto w =
            std::find_if(it->begin(), it->end(), [&](const Waiter &x) { return x.id == id; });
        if (w == it->end())
            return;
        // The callback is taken out and erased before being called, so it can safely change
        // `m_waiters`.
        const auto done = std::move(w->done);
        it->erase(w);
        if (it->isEmpty())
            waiters.erase(it);
        done(std::nullopt);
    });
}

void Transcripts::ready(const QUrl &file, double limit,
                        std::function<void(std::optional<Transcript>)> done) {
    // Memory is tried first, then the cache file, then the engine, and only then does the caller
    // wait.
    Q_ASSERT(std::isfinite(limit) && limit >= 0);
    const QString p = file.toLocalFile();
    if (const auto it = m_made.constFind(p); it != m_made.cend())
        return done(*it);
    if (auto t = load(file))
        return done(t);
    if (!m_engine.available || !m_engine.available())
        return done(std::nullopt);
    // A failed or cut-short run kept nothing: asking again hears the file again.
    addWaiter(p, limit, std::move(done));
    // The request is urgent so this file goes ahead of the queue.
    request(file, true);
}

std::optional<Transcript> Transcripts::transcriptOf(const QUrl &file) {
    if (const auto it = m_made.constFind(file.toLocalFile()); it != m_made.cend())
        return *it;
    // A cache hit here is also kept in memory by `load`.
    return load(file);
}

std::optional<QJsonObject> Transcripts::transcript(const QUrl &file) {
    if (auto t = transcriptOf(file))
        return t->toJson();
    return std::nullopt;
}

std::optional<Transcripts::State> Transcripts::state(const QUrl &file) const {
    const QString p = file.toLocalFile();
    // A transcript in memory counts as ready whatever `m_states` says.
    if (m_made.contains(p))
        return State::ready;
    const auto it = m_states.constFind(p);
    if (it == m_states.constEnd())
        return std::nullopt;
    return *it;
}

void Transcripts::forget(const QUrl &file) {
    const QString p = file.toLocalFile();
    m_made.remove(p);
    const bool had = m_states.remove(p);
    // A run in progress is left to finish but its result is not kept.
    if (m_working == file)
        m_stale.insert(p);
    // The revision rises even when nothing was held for the path.
    bump(p);
    if (had)
        emit statesChanged();
}

void Transcripts::languageChanged() {
    refreshLanguage();
    QStringList paths = m_made.keys();
    // Paths being heard keep their state and their run; all others are forgotten and heard again.
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it)
        if (*it != State::working && !paths.contains(it.key()))
            paths.append(it.key());
    m_made.clear();
    for (const QString &p : std::as_const(paths)) {
        m_states.remove(p);
        bump(p);
    }
    emit statesChanged();
    // Sorting gives a fixed queue order, and the requests are not urgent, so they go to the back.
    std::sort(paths.begin(), paths.end());
    for (const QString &p : std::as_const(paths))
        request(QUrl::fromLocalFile(p), false);
}

void Transcripts::setTranscript(const QUrl &file, const QJsonObject &transcript) {
    const QString p = file.toLocalFile();
    auto t = Transcript::fromJson(transcript);
    // Invalid JSON leaves everything unchanged.
    if (!t)
        return;
    // Kept in memory only; this does not write the cache file.
    m_made.insert(p, std::move(*t));
    m_states.insert(p, State::ready);
    bump(p);
    emit statesChanged();
}

void Transcripts::setState(const QUrl &file, State state) {
    m_states.insert(file.toLocalFile(), state);
    emit statesChanged();
}
