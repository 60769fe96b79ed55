// The library tools: list_media, import_media, download_media, and the inspection tools
// analyze_media, get_transcript, look_at_media, note_media and get_frame. Bodies run on the
// main thread; analyses, sheets, downloads and frames run elsewhere and come back here. A
// waiting call answers once: with its result, or "The project was closed." when its tab goes.
#include "mcp/MCPLibraryTools.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/AutoPlanner.h"
#include "magic/LocalRun.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/ContactSheet.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPMediaDescriptions.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolBodies.h"
#include "mcp/MCPToolError.h"
#include "mcp/MCPTranscriptDescription.h"
#include "mcp/MediaDownload.h"
#include "media/MediaAnalyzer.h"
#include "media/MediaNotes.h"
#include "media/Transcripts.h"
#include "platform/TextTrim.h"
#include "platform/WorkPool.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace MCPTools {

namespace {

// The shared refusal for every call whose tab went away before the call answered.
const QString projectClosed = u"The project was closed."_s;

// Empty unless a test sets it; getTranscript then uses it in place of asking Transcripts whether
// speech recognition is available.
std::optional<bool> &speechAvailableOverride() {
    static std::optional<bool> value;
    return value;
}

// One answer for a call that waits: the first of its result and its tab's closing wins. The
// guard object is the context results are delivered to; it goes with the answer.
class Waiting : public std::enable_shared_from_this<Waiting> {
  public:
    // The destroyed hook uses the guard as its context and holds only a weak pointer, so it
    // neither keeps the Waiting alive nor fires once the Waiting and its guard are gone.
    static std::shared_ptr<Waiting> start(const ToolCall &c, Done done) {
        auto w = std::shared_ptr<Waiting>(new Waiting(std::move(done)));
        w->m_guard = std::make_unique<QObject>();
        // With no model there is nothing to watch, so the call waits only on its own result or on
        // its destruction.
        if (EditorModel *model = c.model) {
            std::weak_ptr<Waiting> weak = w;
            w->m_closed = QObject::connect(model, &QObject::destroyed, w->m_guard.get(), [weak] {
                if (auto self = weak.lock())
                    self->refuse(projectClosed);
            });
        }
        return w;
    }
    // If the last owner drops it unanswered, e.g. when a callback chain ends without answering,
    // the caller still gets the closed-project refusal; finish ignores this when an answer was
    // already given.
    ~Waiting() { finish(ToolAnswer{{}, projectClosed, {}}); }

    // Lives exactly as long as the Waiting, so callbacks that check a QPointer to it stop
    // delivering once it is gone.
    QObject *context() const { return m_guard.get(); }
    bool isOpen() const { return !m_answered; }

    // The three ways to answer are content items, a refusal message, or pre-written text that goes
    // into the reply as one text item.
    void answer(QJsonArray content) { finish(ToolAnswer{std::move(content), {}, {}}); }
    void refuse(const QString &message) { finish(ToolAnswer{{}, message, {}}); }
    void answerText(QByteArray text) { finish(ToolAnswer{{}, std::nullopt, std::move(text)}); }
    // Runs `body`; a refusal it throws is the answer.
    void attempt(const std::function<QJsonArray()> &body) {
        try {
            answer(body());
        } catch (const MCPToolError &e) {
            refuse(e.message);
        }
    }

  private:
    explicit Waiting(Done done) : m_done(std::move(done)) {}
    // The first answer wins; later ones, including the destructor's, are dropped.
    void finish(ToolAnswer a) {
        if (m_answered)
            return;
        m_answered = true;
        // Disconnected first so the tab's destruction can't refuse a call that has already
        // answered.
        QObject::disconnect(m_closed);
        // Moved out before it runs, so the Waiting holds no callback afterwards and a re-entrant
        // finish finds m_answered already set.
        const Done done = std::move(m_done);
        if (done)
            done(std::move(a));
    }

    Done m_done;
    bool m_answered = false;
    std::unique_ptr<QObject> m_guard;
    QMetaObject::Connection m_closed;
};
using WaitingPtr = std::shared_ptr<Waiting>;

// Runs `work` on a pool thread and `then` with its result on the main thread, while the call
// still waits.
template <class Result>
void libraryOffMain(const WaitingPtr &w, std::function<Result()> work,
                    std::function<void(Result)> then) {
    // Taken on the main thread; the pool task only carries it back to be tested there.
    QPointer<QObject> context(w->context());
    workPool().start([w, context, work = std::move(work), then = std::move(then)]() mutable {
        // Runs on a pool thread; the callers here pass work that captures only plain values such
        // as a path and a kind.
        Result result = work();
        // Queued to the application object, so then runs on the main thread, and only while the
        // guard exists and the Waiting is unanswered.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [w, context, result = std::move(result), then] {
                if (context && w->isOpen())
                    then(result);
            },
            Qt::QueuedConnection);
    });
}

// One image content item with the bytes as base64 text, placed in an array so that text can be
// appended after it.
QJsonArray imageItem(const QByteArray &bytes, const QString &mimeType) {
    return QJsonArray{QJsonObject{{u"type"_s, u"image"_s},
                                  {u"data"_s, QString::fromLatin1(bytes.toBase64())},
                                  {u"mimeType"_s, mimeType}}};
}

// Appends the first item of text(words), the text item, after the image.
QJsonArray withText(QJsonArray items, const QString &words) {
    items.append(text(words).at(0));
    return items;
}

// ---- list_media ----

} // namespace

void listMedia(const ToolCall &c, const Done &done) {
    // The library goes straight to pre-written text rather than to content items.
    const Project project = currentProject(c.model, c.draft.get());
    done(ToolAnswer{{}, {}, writeLibrary(project, c.model->media())});
}

namespace {

// ---- import_media ----

QString expandedPath(const QString &path) {
    // Only a lone ~ or a leading ~/ expands, e.g. "~/Movies" becomes the home path plus "/Movies";
    // forms such as ~user stay as given.
    if (path == u"~"_s)
        return QDir::homePath();
    if (path.startsWith(u"~/"_s))
        return QDir::homePath() + path.mid(1);
    return path;
}

// Compares canonical paths, so a symlink to the home folder still counts. A missing path
// canonicalises to empty and isn't refused here, and an empty home is skipped so two empty paths
// don't match.
bool tooBigToImport(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return canonical == u"/"_s || (!home.isEmpty() && canonical == home);
}

// Paths given that became no item: a file no added item is, a folder no added item is in.
qsizetype failedPaths(const QStringList &paths, const QList<MediaAsset> &added) {
    qsizetype failed = 0;
    for (const QString &path : paths) {
        const QString inside = QDir::cleanPath(path) + u'/';
        const bool brought = std::any_of(added.cbegin(), added.cend(), [&](const MediaAsset &a) {
            return a.path == path || QDir::cleanPath(a.path) == QDir::cleanPath(path) ||
                   a.path.startsWith(inside);
        });
        if (!brought)
            ++failed;
    }
    return failed;
}

// Imports with no questions asked and calls `then` with the added items; "lumo-k5 isn't ready
// yet." while the tab still waits for its document.
void importAndWait(const ToolCall &c, const WaitingPtr &w, const QStringList &paths,
                   std::function<void(const QList<MediaAsset> &)> then) {
    // Refusals go through the Waiting, so the call still answers exactly once.
    EditorModel *model = c.model;
    if (!model)
        return w->refuse(projectClosed);
    if (model->pendingSessionPath())
        return w->refuse(notReady);
    // An empty list skips importing and reports nothing added.
    if (paths.isEmpty())
        return then({});
    QPointer<QObject> context(w->context());
    // The callback delivers only while the Waiting's guard exists and the call is unanswered.
    model->importFiles(paths, false, [w, context, then](const QList<MediaAsset> &added) {
        if (context && w->isOpen())
            then(added);
    });
}

} // namespace

void importMedia(const ToolCall &c, const Done &done) {
    QStringList paths;
    const QJsonValue given = c.arguments.value(u"paths"_s);
    // Paths are read only when every element is a string; no array, or any non-string element,
    // leaves the list empty, and the import then reports nothing added and nothing failed.
    if (given.isArray()) {
        const QJsonArray list = given.toArray();
        if (std::all_of(list.cbegin(), list.cend(),
                        [](const QJsonValue &v) { return v.isString(); }))
            for (const QJsonValue &v : list)
                paths.append(expandedPath(v.toString()));
    }
    // Checked before the Waiting starts, so these refusals are thrown rather than answered through
    // it.
    const QStringList missing = missingFiles(paths);
    if (!missing.isEmpty())
        throw MCPToolError{u"No file at "_s + missing.join(u", "_s)};
    if (std::any_of(paths.cbegin(), paths.cend(), tooBigToImport))
        throw MCPToolError{
            u"That folder is too big to bring in whole; name the folder of the media."_s};
    auto w = Waiting::start(c, done);
    // failed counts the given paths that produced no added item.
    importAndWait(c, w, paths, [w, paths](const QList<MediaAsset> &added) {
        w->answer(jsonText(QJsonObject{{u"imported"_s, describeAssets(added)},
                                       {u"failed"_s, failedPaths(paths, added)}}));
    });
}

// ---- download_media ----

void downloadMedia(const ToolCall &c, const Done &done) {
    // Spaces and tabs are trimmed before the check; an empty link, an empty URL from linkURL or an
    // invalid one is refused.
    const auto given = string(u"url"_s, c.arguments);
    const QString link = given ? trimmedSpacesAndTabs(*given) : QString();
    const QUrl url = MediaDownload::linkURL(link);
    if (link.isEmpty() || url.isEmpty() || !url.isValid())
        throw MCPToolError{u"url is needed: the https link to the audio file."_s};
    MediaDownload::Request request;
    request.link = link;
    request.folder = MediaDownload::folder(c.model->fileURL());
    request.name = string(u"name"_s, c.arguments);
    request.source = string(u"source_page"_s, c.arguments);
    request.licence = string(u"licence"_s, c.arguments);
    auto w = Waiting::start(c, done);
    // Copied because the fetch callback runs after this function has returned.
    const ToolCall call = c;
    MediaDownload::fetch(request, w->context(), [w, call](const MediaDownload::Outcome &got) {
        // A failed download passes its own message on as the refusal.
        if (!got.savedPath)
            return w->refuse(got.message);
        const QString saved = *got.savedPath;
        // The saved file is imported the way import_media's paths are; an empty result means it
        // couldn't be added.
        importAndWait(call, w, {saved}, [w, call, saved](const QList<MediaAsset> &added) {
            if (added.isEmpty())
                return w->refuse(u"Downloaded it, but couldn't add it to the library."_s);
            const MediaAsset asset = added.first();
            // In a draft, the new asset is also handed to the draft through addAsset.
            if (call.draft)
                call.draft->addAsset(asset);
            QJsonObject item = describeAsset(asset);
            item.insert(u"saved_to"_s, saved);
            w->answer(jsonText(QJsonObject{
                {u"added"_s, item}, {u"note"_s, u"In the library now; add it with add_clip."_s}}));
        });
    });
}

namespace {

// ---- analyze_media ----

QJsonObject musicJSON(const MusicAnalysis &music) {
    // beat_length is the seconds per beat, e.g. 120 bpm gives 0.5; first_beat is 0 when no beats
    // were found.
    return {{u"bpm"_s, decimal(music.bpm)},
            {u"beat_length"_s, decimal(60.0 / music.bpm)},
            {u"beat_count"_s, music.beats.size()},
            {u"first_beat"_s, decimal(music.beats.isEmpty() ? 0.0 : music.beats.first())},
            {u"bar_starts"_s, barStartTimes(music, 80)}};
}

QJsonObject clipJSON(const ClipAnalysis &analysis, const MediaAsset &asset, double length) {
    const QList<AutoPlanner::Moment> moments = AutoPlanner::bestMoments(
        analysis, 5, AutoPlanner::scorer(analysis.samples), asset.duration, length);
    QJsonArray best;
    for (const AutoPlanner::Moment &m : moments)
        best.append(QJsonObject{{u"start"_s, decimal(m.start)},
                                {u"end"_s, decimal(m.end)},
                                {u"score"_s, decimal(m.score)},
                                {u"faces"_s, m.faces}});
    // Brightness is averaged over the samples, 0 with none. has_faces is true if any sample saw at
    // least one face, and the screenshot flag is set if any sample was marked utility.
    double luma = 0;
    bool faces = false;
    bool utility = false;
    for (const ClipAnalysis::Sample &s : analysis.samples) {
        luma += s.luma;
        faces = faces || s.faces >= 1;
        utility = utility || s.utility.value_or(false);
    }
    // duration is the shorter of the library's figure and the analysis's.
    QJsonObject o{{u"duration"_s, decimal(std::min(asset.duration, analysis.duration))},
                  {u"best_moments"_s, best},
                  {u"average_brightness"_s,
                   decimal(analysis.samples.isEmpty() ? 0.0 : luma / analysis.samples.size())},
                  {u"has_faces"_s, faces}};
    // filmed appears only when the analysis found a creation time, written as UTC ISO text.
    if (analysis.created)
        o.insert(u"filmed"_s, analysis.created->toUTC().toString(Qt::ISODate));
    if (utility)
        o.insert(u"looks_like_a_screenshot_or_document"_s, true);
    return o;
}

} // namespace

void analyzeMedia(const ToolCall &c, const Done &done) {
    const Project project = currentProject(c.model, c.draft.get());
    const MediaAsset asset = requireAsset(c.arguments, project);
    const QString path = asset.playbackURL().toLocalFile();
    auto w = Waiting::start(c, done);
    // Sound goes to music analysis; every other kind goes to clip analysis with a moment length of
    // 2 s unless one is given.
    if (asset.kind == MediaKind::audio) {
        libraryOffMain<std::optional<MusicAnalysis>>(
            w, [path] { return MediaAnalyzer::music(path); },
            [w, asset](const std::optional<MusicAnalysis> &music) {
                if (!music)
                    return w->refuse(u"Couldn't read the sound in "_s + asset.name + u'.');
                w->answer(jsonText(musicJSON(*music)));
            });
        return;
    }
    const double length = number(u"moment_length"_s, c.arguments).value_or(2.0);
    const MediaKind kind = asset.kind;
    libraryOffMain<std::optional<ClipAnalysis>>(
        w, [path, kind] { return MediaAnalyzer::clip(path, kind); },
        [w, asset, length](const std::optional<ClipAnalysis> &analysis) {
            if (!analysis)
                return w->refuse(u"Couldn't look at "_s + asset.name + u'.');
            w->answer(jsonText(clipJSON(*analysis, asset, length)));
        });
}

namespace {

// ---- get_transcript ----

QJsonArray transcriptStatus(const MediaAsset &asset, const QString &status, const QString &note) {
    // A status-only answer for when no transcript comes: status is a fixed code such as no_sound,
    // and note is the sentence for the agent.
    return jsonText(
        QJsonObject{{u"asset_id"_s, uuidText(asset.id)}, {u"status"_s, status}, {u"note"_s, note}});
}

} // namespace

void getTranscript(const ToolCall &c, const Done &done) {
    const Project project = currentProject(c.model, c.draft.get());
    const MediaAsset asset = requireAsset(c.arguments, project);
    const QString noSound = asset.name + u" has no sound."_s;
    // Images and assets with no audio file answer no_sound at once, without starting a Waiting.
    if (asset.kind == MediaKind::image)
        return answer(done, transcriptStatus(asset, u"no_sound"_s, noSound));
    const auto file = c.model->media().audioFileURL(asset.id);
    if (!file)
        return answer(done, transcriptStatus(asset, u"no_sound"_s, noSound));
    // A test override, when set, takes the place of the platform check.
    if (!speechAvailableOverride().value_or(Transcripts::isAvailable()))
        return answer(
            done,
            transcriptStatus(asset, u"unavailable"_s,
                             u"On-device speech recognition isn't available on this computer."_s));
    const bool words = boolean(u"words"_s, c.arguments).value_or(false);
    auto w = Waiting::start(c, done);
    QPointer<QObject> context(w->context());
    const QUrl url = *file;
    // The guard check drops a result that arrives after the call has answered or its tab has
    // closed.
    Transcripts::shared().ready(
        url, Transcripts::defaultLimit,
        [w, context, asset, words, url](std::optional<Transcript> transcript) {
            if (!context || !w->isOpen())
                return;
            if (transcript)
                return w->answer(jsonText(describeTranscript(*transcript, asset, words)));
            // With no transcript, an unsupported language is reported only when the store is in
            // the unsupported state and knows the language; anything else is a plain failure.
            Transcripts &store = Transcripts::shared();
            const auto language = store.unsupportedLanguage();
            if (store.state(url) == Transcripts::State::unsupported && language)
                return w->answer(transcriptStatus(
                    asset, u"unsupported_language"_s,
                    *language +
                        u" speech can't be transcribed on this computer (its on-device speech "
                        u"recognition doesn't have it). The person can choose the speech "
                        u"language in lumo-k5's Settings › General."_s));
            w->answer(transcriptStatus(asset, u"failed"_s,
                                       u"Couldn't hear what's said in "_s + asset.name + u'.'));
        });
}

namespace {

// ---- look_at_media ----

QString notesSentence(const MediaAsset &asset) {
    // Saved notes, if any, are appended with a nudge to update them; without notes, the agent is
    // nudged to save some.
    if (const auto note = MediaNotes::note(asset.path))
        return u" Its saved notes: "_s + note->text +
               u" Update them with note_media if you see more."_s;
    return u" Save what you see with note_media."_s;
}

} // namespace

void lookAtMedia(const ToolCall &c, const Done &done) {
    const Project project = currentProject(c.model, c.draft.get());
    const MediaAsset asset = requireAsset(c.arguments, project);
    // Sound-only assets are refused before any sheet is made.
    if (asset.kind == MediaKind::audio)
        throw MCPToolError{asset.name + u" is sound only; analyze_media finds its beats."_s};
    const auto frames = wholeNumber(u"frames"_s, c.arguments);
    // A given count is clamped to between -1 and maxFrames + 1 before narrowing to int, so a huge
    // or very negative number can't overflow; 6 is used when none is given.
    const int count =
        frames ? int(std::clamp<qint64>(*frames, -1, ContactSheet::maxFrames + 1)) : 6;
    QList<double> times;
    // times is read only when it is given as an array.
    if (const QJsonValue given = c.arguments.value(u"times"_s); given.isArray())
        times = numbers(given.toArray());
    auto w = Waiting::start(c, done);
    ContactSheet::makeLater(
        asset, count, times, w->context(), [w, asset](std::optional<ContactSheet::Sheet> sheet) {
            if (!sheet)
                return w->refuse(u"Couldn't look at "_s + asset.name + u'.');
            // Photos are described by name alone; videos also get their length and the frame times
            // in sheet order.
            const QString about = asset.kind == MediaKind::image
                                      ? asset.name + u", a photo."_s
                                      : asset.name + u", "_s + decimalText(asset.duration) +
                                            u"s long. Frames at "_s +
                                            frameTimeLabels(sheet->times).join(u", "_s) +
                                            u", left to right, top to bottom."_s;
            w->answer(
                withText(imageItem(sheet->jpeg, u"image/jpeg"_s), about + notesSentence(asset)));
        });
}

namespace {

// ---- note_media ----

} // namespace

void noteMedia(const ToolCall &c, const Done &done) {
    const Project project = currentProject(c.model, c.draft.get());
    const MediaAsset asset = requireAsset(c.arguments, project);
    // A missing or blank notes argument is refused after trimming.
    const QString notes = string(u"notes"_s, c.arguments).value_or(QString()).trimmed();
    if (notes.isEmpty())
        throw MCPToolError{u"Give notes: what's in it, with times."_s};
    // A failed write isn't the agent's to mend; the earlier note stays as it was.
    MediaNotes::save(notes, asset.path, c.clientName);
    answer(done, text(u"Saved. list_media will show it with "_s + asset.name + u'.'));
}

namespace {

// ---- get_frame ----

// The shortest text that reads back as the same number, with ".0" after a whole one.
QString shortestSeconds(double value) {
    // std::to_chars with no format writes the shortest text that reads back the same, e.g. 2 gives
    // "2" and then gets ".0", while 0.1 stays "0.1". Infinities and NaN get no suffix.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString out = QString::fromLatin1(buffer, end - buffer);
    if (std::isfinite(value) && !out.contains(u'.') && !out.contains(u'e'))
        out += u".0"_s;
    return out;
}

} // namespace

void getFrame(const ToolCall &c, const Done &done) {
    const Project project = currentProject(c.model, c.draft.get());
    if (project.clips.isEmpty())
        throw MCPToolError{u"The timeline is empty."_s};
    // The time defaults to the draft's playhead in a draft, else to the tab's.
    const double requested = number(u"time"_s, c.arguments)
                                 .value_or(c.draft ? c.draft->playhead() : c.model->playhead());
    // The last frame starts one frame before the end, e.g. 10 s at 25 fps gives 9.96; it is never
    // below 0, and with no fps it is the end itself.
    const double lastFrame =
        std::max(0.0, project.duration() - (project.fps > 0 ? 1.0 / project.fps : 0.0));
    // A NaN or infinite time renders at 0, while the failure text still shows the time as it was
    // asked.
    const double at = std::isfinite(requested) ? std::clamp(requested, 0.0, lastFrame) : 0.0;
    auto w = Waiting::start(c, done);
    QPointer<QObject> context(w->context());
    const QString failed = u"Couldn't render a frame at "_s + shortestSeconds(requested) + u"s."_s;
    c.model->timelineFrame(
        project, at, [w, context, requested, failed](std::optional<QImage> image) {
            if (!context || !w->isOpen())
                return;
            QByteArray png;
            // A null image or a failed PNG encode leaves png empty, which leads to a refusal.
            if (image && !image->isNull()) {
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                if (!image->save(&buffer, "PNG"))
                    png.clear();
            }
            if (png.isEmpty())
                return w->refuse(failed);
            w->answer(withText(imageItem(png, u"image/png"_s),
                               u"Frame at "_s + decimalText(requested) + u"s."_s));
        });
}

namespace {

// ---- auto_edit ----

struct AutoEditLimits {
    // Seconds to wait for Magic to be free, then for the run to end; tests change them through
    // setAutoEditLimitsForTesting.
    double before = 120;
    double run = 600;
};

AutoEditLimits &autoEditLimits() {
    static AutoEditLimits limits;
    return limits;
}

// Counts the AutoEditWait objects alive, so tests can check that waits end.
qsizetype &autoEditOpen() {
    static qsizetype open = 0;
    return open;
}

// Rounds to whole seconds, e.g. 120.4 gives 120.
QString wholeSeconds(double seconds) { return QString::number(std::llround(seconds)); }

// Free means no Magic show is running and the shared Magic state isn't busy.
bool magicFree() { return !MagicShow::isRunning() && !MagicState::shared().busy(); }

// One auto_edit call's waits: for Magic to be free before its run, then for the run to end.
// Each has its limit; the caller's connection going ends both without an answer to send.
struct AutoEditWait {
    WaitingPtr w;
    QPointer<EditorModel> model;
    QPointer<QObject> client;
    // Records whether a connection was given, so a call without one isn't taken for one whose
    // client left.
    bool hasClient = false;

    AutoEditWait(WaitingPtr waiting, EditorModel *m, QObject *connection)
        : w(std::move(waiting)), model(m), client(connection), hasClient(connection != nullptr) {
        ++autoEditOpen();
    }
    ~AutoEditWait() { --autoEditOpen(); }
    // Gone when the tab is destroyed, when the call has already answered, or when a given
    // connection was destroyed.
    bool gone() const { return !model || !w->isOpen() || (hasClient && !client); }
};

// Looks every `interval` until Magic is free, then runs `then`; after `limit` seconds it
// answers `late` instead.
void whenMagicFree(const std::shared_ptr<AutoEditWait> &a, double interval, double deadline,
                   const QString &late, std::function<void()> then) {
    // After an answer it just stops. A departed client gets a refusal only while the tab exists;
    // once the tab is gone, the Waiting's own destroyed hook has answered.
    if (a->gone()) {
        if (a->w->isOpen() && a->model)
            a->w->refuse(u"The call was ended by its client."_s);
        return;
    }
    // Checked before the deadline, so Magic becoming free on the last poll still runs.
    if (magicFree())
        return then();
    // The deadline is measured on the main loop's mediaTime clock, in seconds.
    if (a->model->mainLoop().mediaTime() >= deadline)
        return a->w->refuse(late);
    // Polls again after interval seconds; the captured pointer keeps the AutoEditWait, and so its
    // count, alive until the chain ends.
    a->model->mainLoop().after(interval, [a, interval, deadline, late, then = std::move(then)] {
        whenMagicFree(a, interval, deadline, late, then);
    });
}

} // namespace

// The local best cut from the library, as the Magic button's empty request makes it; answered
// with the project once the run and its show have ended. It waits at most 120 s for Magic to
// be free and 600 s for its run, and no longer than its client stays connected.
void autoEdit(const ToolCall &c, const Done &done) {
    // The connection is handed on so that a client leaving stops both waits.
    auto a = std::make_shared<AutoEditWait>(Waiting::start(c, done), c.model, c.connection);
    const double start = c.model->mainLoop().mediaTime();
    const AutoEditLimits limits = autoEditLimits();
    const QString busy = u"Magic was still busy after "_s + wholeSeconds(limits.before) +
                         u" s, so no cut was made. Try auto_edit again later."_s;
    const QString slow = u"The cut was still being made after "_s + wholeSeconds(limits.run) +
                         u" s; get_project shows where it stands."_s;
    // The first wait polls every 0.05 s until Magic is free, or until limits.before (120 s by
    // default) has passed since the call started.
    whenMagicFree(a, 0.05, start + limits.before, busy, [a, limits, slow] {
        // Starts the local run with an empty recipe on this tab.
        LocalRun::runLocally(LocalRecipe::empty(), a->model);
        const double ran = a->model->mainLoop().mediaTime();
        // The second wait starts 0.1 s later and polls every 0.1 s until Magic is free again, with
        // the run limit counted from when the run began.
        a->model->mainLoop().after(0.1, [a, ran, limits, slow] {
            whenMagicFree(a, 0.1, ran + limits.run, slow, [a] {
                // Answered as pre-written project text, with the tab's document name and playhead.
                a->w->answerText(describeProject(a->model->project(), a->model->documentName(),
                                                 a->model->playhead()));
            });
        });
    });
}

// Sets both limits together, in seconds.
void setAutoEditLimitsForTesting(double before, double run) { autoEditLimits() = {before, run}; }

qsizetype autoEditWaits() { return autoEditOpen(); }

void setSpeechAvailableForTesting(std::optional<bool> available) {
    speechAvailableOverride() = available;
}

} // namespace MCPTools
