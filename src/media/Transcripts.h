// The process-wide store of transcripts of media files: from memory, from a JSON file per media
// file kept in the data folder, or from a recognition run queued one file at a time. It
// publishes a state per file and the chosen speech language when it cannot be transcribed;
// callers that need words now wait with a time limit of their own.
// Main thread only; the recognition itself runs on a pool thread. Its outcome and the time limits
// come back through Qt's event loop, or through a MainLoop given to a store of one's own (tests);
// the shared store never touches MainLoop::shared(), which tests swap. A forgotten file's running
// result is dropped by the `stale` set.
#pragma once

#include "media/Transcript.h"
#include "platform/av/ReadCancel.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

class MainLoop;

#include <functional>
#include <memory>
#include <optional>

template <class Store> struct JobLink;

class Transcripts : public QObject {
    Q_OBJECT
  public:
    enum class State { waiting, working, ready, failed, unsupported };

    // The outcome of one run.
    struct Heard {
        enum class Kind { heard, unsupported, failed };
        Kind kind = Kind::failed;
        std::optional<Transcript> transcript; // with heard
        QString languageName;                 // with unsupported
        // False when the read was cut short: the words go to the waiters but are not cached.
        bool complete = true;
    };

    // What hears speech; tests give a fake.
    struct Engine {
        std::function<bool()> available;
        // The locale the engine transcribes for a chosen one ("de_DE"), none when it cannot.
        std::function<std::optional<QString>(const QString &chosen)> supportedLocale;
        std::function<QStringList()> supportedLanguages;
        // Any thread; `cancel` stops the read.
        std::function<Heard(const QString &path, const QString &locale,
                            const ReadCancelPtr &cancel)>
            hear;
    };
    // PocketSphinx with its US-English model.
    static Engine builtInEngine();

    static constexpr double defaultLimit = 90; // seconds a waiter waits

    // `loop`, when given, carries the results and timers and must outlive the store.
    explicit Transcripts(Engine engine, MainLoop *loop = nullptr, QObject *parent = nullptr);
    ~Transcripts() override;

    static Transcripts &shared();
    // The recognition model is installed.
    static bool isAvailable();
    static QStringList supportedLanguages();
    // The text stored under "speechLanguage", or none.
    static std::optional<QString> storedLanguage();

    // Makes sure the file's transcript is or will be made; `first` puts it at the queue's head.
    void request(const QUrl &file, bool first = false);
    // Calls `done` (on the main thread, at once when the transcript is known) with the file's
    // transcript, or none when the run fails, the language is unsupported or `limit` seconds
    // pass first. A file whose last run failed or was cut short is heard again. Every caller is
    // answered once, each after its own limit.
    void ready(const QUrl &file, double limit, std::function<void(std::optional<Transcript>)> done);
    // From memory, else the cache file; never starts a run.
    std::optional<Transcript> transcriptOf(const QUrl &file);
    // The same as JSON, for the library's and the handoff's readers.
    std::optional<QJsonObject> transcript(const QUrl &file);
    // `ready` when in memory, else the file's state.
    std::optional<State> state(const QUrl &file) const;
    const QHash<QString, State> &states() const { return m_states; }
    // Drops what is known of the file (not its cache file); a running result is dropped.
    void forget(const QUrl &file);
    // The speech language setting changed: every file not under way is asked for again.
    void languageChanged();

    const QList<QUrl> &queue() const { return m_queue; }
    const std::optional<QUrl> &working() const { return m_working; }
    const std::optional<QString> &currentLanguage() const { return m_currentLanguage; }
    const std::optional<QString> &unsupportedLanguage() const { return m_unsupportedLanguage; }

    // A transcript handed over from elsewhere (a handoff package, a test): kept as made, its
    // words made safe as Transcript::fromJson does; a document that is no transcript is ignored.
    void setTranscript(const QUrl &file, const QJsonObject &transcript);
    // Sets a file's published state as it stands (tests, and views that restore one).
    void setState(const QUrl &file, State state);
    // Moves on at every transcript stored and every forget of the file and never comes back to
    // an earlier value, so a correction with as many words reads as new; 0 for a file never set.
    quint64 revision(const QUrl &file) const { return m_revisions.value(file.toLocalFile()); }

    // The file a media file's transcript is kept in, in the data folder "Transcripts" (files an
    // older version kept in the cache folder are moved there first), and its reading and writing.
    static QString cacheFile(const QUrl &file);
    static std::optional<Transcript> readCache(const QUrl &file);
    static void save(const Transcript &transcript, const QUrl &file);

    // Stops the running read (quitting, tests).
    void cancelRunning();

  signals:
    void statesChanged();
    void unsupportedLanguageChanged();

  private:
    struct Waiter {
        quint64 id = 0;
        std::function<void(std::optional<Transcript>)> done;
    };

    void refreshLanguage();
    std::optional<Transcript> load(const QUrl &file);
    void scheduleNext();
    void startNext();
    void finish(const QUrl &file, const Heard &heard);
    bool isWaiting(const QString &path) const;
    void addWaiter(const QString &path, double limit,
                   std::function<void(std::optional<Transcript>)> done);
    void resumeAll(const QString &path, const std::optional<Transcript> &result);
    void bump(const QString &path);
    // Runs `work` on the main thread after `seconds` (0: on the next pass).
    void later(double seconds, std::function<void()> work);

    Engine m_engine;
    MainLoop *m_loop = nullptr;
    std::optional<QString> m_currentLanguage;
    std::optional<QString> m_unsupportedLanguage;
    QHash<QString, State> m_states;
    QHash<QString, Transcript> m_made;
    QList<QUrl> m_queue;
    std::optional<QUrl> m_working;
    ReadCancelPtr m_cancel;
    QHash<QString, QList<Waiter>> m_waiters;
    QSet<QString> m_stale;
    QHash<QString, quint64> m_revisions;
    quint64 m_lastRevision = 0;
    quint64 m_lastWaiter = 0;
    bool m_nextScheduled = false;
    using Link = JobLink<Transcripts>;
    std::shared_ptr<Link> m_link;
};
