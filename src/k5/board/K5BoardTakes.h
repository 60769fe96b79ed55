// What the shot detail and a ready job card show of a shot's takes, worked out from the project
// and the job list: the bound clip and its media, the takes offered for comparison, the
// monitor header, the take menu and the action row, the take actions of a ready card, the bind
// button's clip and the message after an adoption. Pure functions; any thread.
//
// And the take player's transport: the rules that keep a second take in step with the first,
// over two decks that the view drives (`K5TakeTransport`). Main thread only.
#pragma once

#include "k5/jobs/K5Job.h"
#include "model/K5Shot.h"
#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace K5BoardTakes {

inline const QString boundLabel = QStringLiteral("已绑定原片");
inline const QString candidateLabel = QStringLiteral("候选原片");
inline const QString unreadableText = QStringLiteral("本地原片不可读取，请检查工程媒体。");

// The first video clip whose id is the shot's `clipID`; a clip of another kind does not count.
std::optional<Clip> boundClip(const Project &project, const K5Shot &shot);
// The playback file of the bound clip's asset.
std::optional<QUrl> boundMediaURL(const Project &project, const K5Shot &shot);
// Another ready job with a file that is not the selected take's file (plain URL equality).
bool isComparisonCandidate(const K5Job &job, const std::optional<K5Job> &selected,
                           const std::optional<QUrl> &readyURL);
// Two file URLs naming one path after standardising (". ", "..", doubled slashes).
bool sameFile(const QUrl &a, const QUrl &b);

// A take's name, as the board shows it (every take's file is called "original.mp4"): its shot's
// place in the list and its version among the shot's jobs in `jobs`, oldest first (the creation
// time, then the id): "镜头 2 · 第 3 版". A shot the project no longer has reads "镜头".
QString takeName(const Project &project, const QList<K5Job> &jobs, const K5Job &job);

// Everything the shot detail derives for the shown shot.
struct Detail {
    std::optional<QUrl> readyURL; // the selected take's file when it is ready
    std::optional<QUrl> adopted;  // the bound clip's media
    QList<K5Job> candidates;      // newest first
    std::optional<K5Job> comparisonJob;
    std::optional<QUrl> boundURL; // the adopted file unless it is the ready take's
    std::optional<QUrl> secondaryURL;
    QString secondaryLabel;
    bool showPair = false; // compare on, a secondary and a ready take
    std::optional<QUrl> primaryURL;
    QString primaryLabel;
    // The takes' names (`takeName`) by job id: the selected take and the candidates.
    QHash<QUuid, QString> names;
    QString primaryName;   // the selected take's; empty for the bound media
    QString secondaryName; // the comparison take's; empty for the bound media
    // A picture's caption: its label, then the take's name when it is a take.
    QString primaryCaption() const;
    QString secondaryCaption() const;
    // Monitor header and action row.
    bool showSwitch = false; // a secondary and a ready take
    bool showMenu = false;   // and at least two takes to choose from
    bool bound = false; // the shot has a bound clip: "在时间线定位", else "打开时间线"
    bool showExport = false;
    bool showReveal = false;
    // The player's shown secondary (none unless the pair is shown).
    std::optional<QUrl> shownSecondary() const {
        return showPair ? secondaryURL : std::optional<QUrl>();
    }
};
// `shotJobs`: the shot's jobs on the stored route, newest first; `allShotJobs`: the jobs that
// number the versions, the shot's on every route (others are passed over; none: `shotJobs`).
Detail detail(const Project &project, const K5Shot &shot, const QList<K5Job> &shotJobs,
              const std::optional<K5Job> &selected, bool compare,
              const std::optional<QUuid> &comparisonID, const QList<K5Job> &allShotJobs = {});

// One item of the take menu; no job is "已绑定原片".
struct MenuItem {
    QString text;
    std::optional<QUuid> job;
};
// A candidate's item reads its name (from `names`, when there), its recipe and its time.
QList<MenuItem> comparisonMenu(bool bound, const QList<K5Job> &candidates,
                               const QLocale &locale = QLocale(),
                               const QHash<QUuid, QString> &names = {});
// A job's creation time as the take menu shows it: the time only, with seconds, in `locale`.
QString menuTime(double createdAt, const QLocale &locale);

// The take actions of a ready card, the first case that applies.
enum class CardTakes {
    missing, // the file is not readable: the missing-file caption and the folder button
    rebind,  // the bound clip was deleted: the hint and the bind button
    adopted, // the timeline shows this take: "时间线已采用"
    insert,  // unbound: the insert menu and the bind button
    replace, // bound: "替换已绑定画面"
};
CardTakes cardTakes(const Project &project, const K5Shot &shot, const K5Job &job, bool readable);
// "从原任务补下载" beside the missing-file caption: a run id and no file at the path.
bool offersRedownload(const K5Job &job);

// The one video clip among the selected clips, in project order; none for none or several.
std::optional<QUuid> bindableSelection(const Project &project, const IDSet &selection);

// What the timeline selection becomes after an adoption that placed `clip`.
IDSet adoptedSelection(const Project &project, const QUuid &clip, bool includeAudio);
// The notice after an adoption that placed `clip`.
QString adoptedMessage(const Project &project, const QUuid &clip, bool includeAudio);

// Whether a take's file holds sound ("插入画面与原声" is offered only then). Opens the file:
// call it off the main thread. False for a file that cannot be read.
bool hasSound(const QString &path);

// A readable regular file: opened without blocking (a FIFO must not hold the caller) and
// checked on the descriptor.
bool readableRegularFile(const QString &path);

// "%.1f / %.1f 秒".
QString readout(double position, double length);

} // namespace K5BoardTakes

// The two players of the take player, as the transport sees them: the primary keeps the
// time; the secondary follows it on the same clock and is only ever moved alone to catch up.
class K5TakeDecks {
  public:
    virtual ~K5TakeDecks() = default;
    virtual bool hasSecondary() const = 0;
    // Both start together at `at` (one host time), the primary's sound with them.
    virtual void start(double at) = 0;
    virtual void pause() = 0;
    // Exact seeks (no tolerance) of both, or of the secondary alone.
    virtual void seekBoth(double at) = 0;
    virtual void seekSecondary(double at) = 0;
    virtual bool secondarySeekPending() const = 0;
    virtual double primaryTime() const = 0;
    virtual double secondaryTime() const = 0;
    virtual bool primaryFailed() const = 0;
    virtual void setAudible(bool audible) = 0;
};

// The transport of the take player. Nothing moves until loaded(); the 0.12 s tick (step())
// mirrors the primary's time into `position`, stops 0.04 s before the end and pulls the
// secondary back when it is more than 0.1 s away, never while its last pull still runs.
class K5TakeTransport {
  public:
    static constexpr double tickSeconds = 0.12;
    static constexpr double endMargin = 0.04;
    static constexpr double driftLimit = 0.1;

    explicit K5TakeTransport(K5TakeDecks &decks) : m_decks(decks) {}

    bool loaded() const { return m_loaded; }
    bool playing() const { return m_playing; }
    bool audible() const { return m_audible; }
    double length() const { return m_length; }
    double position() const { return m_position; }
    int reseeks() const { return m_reseeks; }
    // The slider's range: 0 ... max(length, 0.01).
    double sliderMaximum() const { return std::max(m_length, 0.01); }
    bool controlsEnabled() const { return m_length > 0; }

    void setLoaded(double length);
    void seek(double x);
    void stop();
    void togglePlayback();
    void toggleSound();
    void step();

  private:
    K5TakeDecks &m_decks;
    bool m_loaded = false;
    bool m_playing = false;
    bool m_audible = false;
    double m_length = 0;
    double m_position = 0;
    int m_reseeks = 0;
};
