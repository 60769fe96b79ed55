/*
 * Works out, from the project and the job list, what the shot detail and a ready card show of a
 * shot's takes; runs the take player's transport over two decks; and carries out the board model's
 * take operations. detail() builds one Detail from boundClip, boundMediaURL,
 * isComparisonCandidate, sameFile and takeName, and comparisonMenu reads the names it collects.
 * K5TakeTransport holds position, playing and sound state, and the view's tick drives it through
 * step(). adopt() marks the shot busy, runs the editor model's insertion or replacement as a
 * coroutine, and clears the busy mark when that ends.
 */
#include "k5/board/K5BoardTakes.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5Board.h"
#include "k5/board/K5BoardModel.h"
#include "model/JsonCoding.h"
#include "model/K5ShotProject.h"
#include "platform/av/AvAsset.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace K5BoardTakes {

std::optional<Clip> boundClip(const Project &project, const K5Shot &shot) {
    if (!shot.clipID)
        return std::nullopt;
    // The first clip with the shot's id and the video kind wins; a shot without a clipID returned
    // none already.
    for (const Clip &clip : project.clips)
        if (clip.id == *shot.clipID && clip.kind == ClipKind::video)
            return clip;
    return std::nullopt;
}

std::optional<QUrl> boundMediaURL(const Project &project, const K5Shot &shot) {
    const std::optional<Clip> clip = boundClip(project, shot);
    // A bound clip without an asset id gives none, and so does an asset id that no asset in the
    // project carries.
    if (!clip || !clip->assetID)
        return std::nullopt;
    for (const MediaAsset &asset : project.assets)
        if (asset.id == *clip->assetID)
            return asset.playbackURL();
    return std::nullopt;
}

bool isComparisonCandidate(const K5Job &job, const std::optional<K5Job> &selected,
                           const std::optional<QUrl> &readyURL) {
    if (selected && job.id == selected->id)
        return false;
    if (job.phase != u"ready"_s || !job.fileURL)
        return false;
    // With no ready file, any ready job with a file qualifies; otherwise plain URL equality drops
    // the selected file's twins, so a differently spelled path to the same file still counts.
    return !readyURL || *job.fileURL != *readyURL;
}

bool sameFile(const QUrl &a, const QUrl &b) {
    if (a.isLocalFile() && b.isLocalFile())
        return QDir::cleanPath(a.toLocalFile()) == QDir::cleanPath(b.toLocalFile());
    return a.adjusted(QUrl::NormalizePathSegments) == b.adjusted(QUrl::NormalizePathSegments);
}

QString takeName(const Project &project, const QList<K5Job> &jobs, const K5Job &job) {
    // The version counts this shot's other jobs created earlier, with equal times ordered by id.
    // Two older jobs give version 3, whatever the list's order; jobs of other shots are skipped.
    qsizetype version = 1;
    for (const K5Job &other : jobs)
        if (other.shotID == job.shotID && other.id != job.id &&
            (other.createdAt < job.createdAt ||
             (other.createdAt == job.createdAt && other.id < job.id)))
            ++version;
    QString shot = u"镜头"_s;
    // The shown number is the index plus one; a shot missing from the project leaves just "镜头".
    if (const auto index = k5ShotIndex(project, job.shotID))
        shot += u' ' + QString::number(*index + 1);
    return shot + u" · 第 "_s + QString::number(version) + u" 版"_s;
}

QString Detail::primaryCaption() const {
    return primaryName.isEmpty() ? primaryLabel : primaryLabel + u" · "_s + primaryName;
}

QString Detail::secondaryCaption() const {
    return secondaryName.isEmpty() ? secondaryLabel : secondaryLabel + u" · "_s + secondaryName;
}

Detail detail(const Project &project, const K5Shot &shot, const QList<K5Job> &shotJobs,
              const std::optional<K5Job> &selected, bool compare,
              const std::optional<QUuid> &comparisonID, const QList<K5Job> &allShotJobs) {
    Detail d;
    // Numbering against every route's jobs keeps a take's version the same whichever route is
    // shown.
    const QList<K5Job> &numbered = allShotJobs.isEmpty() ? shotJobs : allShotJobs;
    // readyURL stays none when the selected job is not ready or has no file.
    if (selected && selected->phase == u"ready"_s)
        d.readyURL = selected->fileURL;
    d.adopted = boundMediaURL(project, shot);
    for (const K5Job &job : shotJobs)
        if (isComparisonCandidate(job, selected, d.readyURL))
            d.candidates.append(job);
    // A comparisonID that is no longer among the candidates is ignored, so the secondary falls
    // back below.
    if (comparisonID)
        for (const K5Job &job : d.candidates)
            if (job.id == *comparisonID) {
                d.comparisonJob = job;
                break;
            }
    // The bound media becomes a secondary only when it is not the ready take's file, so the pair
    // never shows one file twice.
    if (d.adopted && !(d.readyURL && sameFile(*d.adopted, *d.readyURL)))
        d.boundURL = d.adopted;
    for (const K5Job &job : d.candidates)
        d.names.insert(job.id, takeName(project, numbered, job));
    // readyURL is only set from a selected job, so *selected exists here.
    if (d.readyURL) {
        d.primaryName = takeName(project, numbered, *selected);
        d.names.insert(selected->id, d.primaryName);
    }
    // Secondary precedence: the chosen comparison job, then the bound media, then the first
    // (newest) candidate.
    if (d.comparisonJob) {
        d.secondaryURL = d.comparisonJob->fileURL;
        d.secondaryLabel = K5BoardLookup::recipeLabel(*d.comparisonJob);
        d.secondaryName = d.names.value(d.comparisonJob->id);
    } else if (d.boundURL) {
        d.secondaryURL = d.boundURL;
        d.secondaryLabel = boundLabel;
    } else if (!d.candidates.isEmpty()) {
        d.secondaryURL = d.candidates.front().fileURL;
        d.secondaryLabel = K5BoardLookup::recipeLabel(d.candidates.front());
        d.secondaryName = d.names.value(d.candidates.front().id);
    }
    d.showSwitch = d.secondaryURL && d.readyURL;
    d.showPair = compare && d.showSwitch;
    // Without a ready take, the bound media is the primary and carries the bound label.
    d.primaryURL = d.readyURL ? d.readyURL : d.adopted;
    d.primaryLabel = d.readyURL ? candidateLabel : boundLabel;
    // One candidate plus the bound media gives 2 choices and shows the menu; a lone candidate
    // gives 1 and hides it.
    d.showMenu = d.showSwitch && d.candidates.size() + (d.boundURL ? 1 : 0) >= 2;
    d.bound = boundClip(project, shot).has_value();
    d.showExport = d.showPair;
    d.showReveal = d.readyURL.has_value();
    return d;
}

QString menuTime(double createdAt, const QLocale &locale) {
    // createdAt plus the offset is taken as seconds since the Unix epoch and rounded to
    // milliseconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((createdAt + json::referenceDateOffset) * 1000)));
    // The locale's short time format, with seconds added when it has none.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // For example, "HH:mm" becomes "HH:mm:ss"; a format without "mm" stays as it is.
    if (!format.contains(u's')) {
        const qsizetype minutes = format.lastIndexOf(u"mm"_s);
        if (minutes >= 0)
            format.insert(minutes + 2, u":ss"_s);
    }
    return locale.toString(when.time(), format);
}

QList<MenuItem> comparisonMenu(bool bound, const QList<K5Job> &candidates, const QLocale &locale,
                               const QHash<QUuid, QString> &names) {
    QList<MenuItem> items;
    // The bound media comes first and carries no job id, which is how a choice of it is told
    // apart.
    if (bound)
        items.append({boundLabel, std::nullopt});
    for (const K5Job &job : candidates) {
        const QString name = names.value(job.id);
        // A nameless candidate's text starts at its recipe; otherwise it reads name, recipe and
        // time, joined by " · ".
        items.append({(name.isEmpty() ? QString() : name + u" · "_s) +
                          K5BoardLookup::recipeLabel(job) + u" · "_s +
                          menuTime(job.createdAt, locale),
                      job.id});
    }
    return items;
}

bool hasSound(const QString &path) {
    // This cheap check keeps missing, unreadable or special files from ever reaching
    // AvAsset::open.
    if (!readableRegularFile(path))
        return false;
    const AvAsset::Opened opened = AvAsset::open(path);
    return opened.asset && opened.asset->hasAudio();
}

bool readableRegularFile(const QString &path) {
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // fstat on the opened descriptor checks the very file that was opened, not the path a second
    // time.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

CardTakes cardTakes(const Project &project, const K5Shot &shot, const K5Job &job, bool readable) {
    // The cases are tried in the enum's order, and the first match decides.
    if (!readable || !job.fileURL)
        return CardTakes::missing;
    const std::optional<Clip> clip = boundClip(project, shot);
    // A clipID whose clip is gone, or is not a video clip, asks for rebinding.
    if (shot.clipID && !clip)
        return CardTakes::rebind;
    // Adopted needs both the recorded candidate id and the bound asset's path matching the job's
    // file by canonical URL.
    if (clip && shot.adoptedCandidateID == job.id) {
        if (const std::optional<MediaAsset> asset = project.asset(clip->assetID))
            if (K5Jobs::canonicalURL(QUrl::fromLocalFile(asset->path)) ==
                K5Jobs::canonicalURL(*job.fileURL))
                return CardTakes::adopted;
    }
    return shot.clipID ? CardTakes::replace : CardTakes::insert;
}

bool offersRedownload(const K5Job &job) {
    // A non-local fileURL gives an empty path, which never exists, so it also offers the download.
    return job.runID && job.fileURL && !QFileInfo::exists(job.fileURL->toLocalFile());
}

std::optional<QUuid> bindableSelection(const Project &project, const IDSet &selection) {
    std::optional<QUuid> found;
    for (const Clip &clip : project.clips) {
        if (!selection.contains(clip.id) || clip.kind != ClipKind::video)
            continue;
        // A second video clip in the selection ends the search with none.
        if (found)
            return std::nullopt;
        found = clip.id;
    }
    return found;
}

IDSet adoptedSelection(const Project &project, const QUuid &clip, bool includeAudio) {
    // With audio, the new selection takes whatever project.withLinkedClips adds to the placed
    // clip.
    return includeAudio ? project.withLinkedClips(IDSet{clip}) : IDSet{clip};
}

QString adoptedMessage(const Project &project, const QUuid &clip, bool includeAudio) {
    if (!includeAudio)
        return u"已采用候选画面。"_s;
    // Warns when the track of the picture's linked sound is not audible; otherwise the plain
    // linked message is shown.
    if (const std::optional<Clip> picture = project.clip(clip))
        if (const std::optional<Clip> sound = k5LinkedAudio(project, *picture))
            for (const Track &track : project.audioTracks)
                if (track.id == sound->trackID && !project.isAudible(track))
                    return u"画面与原声已链接；音轨当前静音或未参与独奏。"_s;
    return u"候选画面与原声已链接插入。"_s;
}

QString readout(double position, double length) {
    // For example, readout(3.26, 10) gives "3.3 / 10.0 秒".
    return QString::asprintf("%.1f / %.1f ", position, length) + u"秒"_s;
}

} // namespace K5BoardTakes

void K5TakeTransport::setLoaded(double length) {
    m_loaded = true;
    m_length = length;
    // A position kept from before the load is pulled into the new length, and the remembered sound
    // state is applied to the decks.
    m_position = std::clamp(m_position, 0.0, m_length);
    m_decks.setAudible(m_audible);
}

void K5TakeTransport::seek(double x) {
    if (!m_loaded)
        return;
    // A non-finite seek goes to 0. While playing, both decks restart together from the new point;
    // while paused, both are seeked exactly.
    m_position = std::isfinite(x) ? std::clamp(x, 0.0, m_length) : 0;
    if (m_playing)
        m_decks.start(m_position);
    else
        m_decks.seekBoth(m_position);
}

void K5TakeTransport::stop() {
    if (m_loaded)
        m_decks.pause();
    // playing becomes false even when nothing is loaded.
    m_playing = false;
}

void K5TakeTransport::togglePlayback() {
    // Zero length disables playback, matching controlsEnabled().
    if (!m_loaded || m_length <= 0)
        return;
    if (m_playing) {
        stop();
        return;
    }
    // A press at the end starts again from the beginning.
    if (m_position >= m_length - endMargin)
        m_position = 0;
    // Both start from one host time on one clock, which is the exact seek of both.
    m_decks.start(m_position);
    m_playing = true;
}

void K5TakeTransport::toggleSound() {
    // A toggle made before loading is kept and applied in setLoaded.
    m_audible = !m_audible;
    if (m_loaded)
        m_decks.setAudible(m_audible);
}

void K5TakeTransport::step() {
    if (!m_playing || !m_loaded)
        return;
    // The primary keeps the time; a non-finite reading skips this tick.
    const double t = m_decks.primaryTime();
    if (!std::isfinite(t))
        return;
    m_position = std::clamp(t, 0.0, m_length);
    // With a length of 10, a reading of 9.97 reaches 9.96 and stops playback; a failed primary
    // stops it too.
    if (m_position >= m_length - endMargin || m_decks.primaryFailed()) {
        stop();
        return;
    }
    // No pull while the last one is still pending, so corrections never stack.
    if (!m_decks.hasSecondary() || m_decks.secondarySeekPending())
        return;
    // Primary at 4.00 and secondary at 4.15: 0.15 exceeds 0.1, so the secondary seeks to 4.00 and
    // reseeks counts it.
    if (std::abs(m_decks.secondaryTime() - m_position) > driftLimit) {
        m_decks.seekSecondary(m_position);
        ++m_reseeks;
    }
}

// ---- the board's take operations ----

void K5BoardModel::setCompare(bool on) {
    // An unchanged value emits nothing.
    if (on == m_compare)
        return;
    m_compare = on;
    emit changed();
}

void K5BoardModel::compareWithBound() {
    // With no comparison id, detail() picks the bound media when there is one, else the newest
    // candidate.
    m_comparisonID.reset();
    m_compare = true;
    emit changed();
}

void K5BoardModel::compareWith(const QUuid &job) {
    m_comparisonID = job;
    m_compare = true;
    emit changed();
}

void K5BoardModel::openComparison(const QUrl &left, const QUrl &right, const QString &leftName,
                                  const QString &rightName) {
    m_comparisonPair = ComparisonPair{left, right, leftName, rightName};
    setSheet(BoardSheet::comparison);
}

void K5BoardModel::locateInTimeline(const Clip &clip) {
    m_model.pause();
    // The timeline selection is replaced by this clip alone before the playhead moves to its
    // start.
    m_model.setSelection(IDSet{clip.id});
    m_model.seek(clip.start);
    openTimeline();
}

void K5BoardModel::bindSelection(const K5Shot &shot, const QUuid &clip) {
    K5Problem problem;
    // On failure bindK5Shot fills problem, and its description becomes the board's problem.
    if (m_model.bindK5Shot(shot.id, clip, &problem))
        setNotification(u"已绑定时间线所选画面。"_s);
    else
        setProblem(problem.errorDescription);
}

void K5BoardModel::adopt(const K5Job &job, const K5Shot &shot, bool includeAudio) {
    const QString wick = K5Jobs::canonicalURL(job.wickURL).toLocalFile();
    // Returns silently when the open document, project, shot, phase or file no longer match the
    // job, or the shot is busy; one adoption per shot at a time.
    if (documentKey() != wick || !m_model.project().k5ProjectID ||
        *m_model.project().k5ProjectID != job.projectID || job.shotID != shot.id ||
        job.phase != u"ready"_s || !job.fileURL || m_busyShots.contains(shot.id))
        return;
    // Without a digest no expectation can be built, so the problem is shown and nothing starts.
    if (!job.sha256) {
        setProblem(u"原片未留下可核对的摘要。"_s);
        return;
    }
    // The expectation is captured now from the shot and project, before any awaiting.
    const K5AdoptionExpectation expectation(shot, m_model.project(), *job.sha256);
    m_busyShots.insert(shot.id);
    emit changed();
    K5Candidate candidate{job.projectID, shot.id, job.id, *job.fileURL};
    candidate.name = K5BoardTakes::takeName(m_model.project(), projectJobs(), job);
    const bool insert = !shot.clipID;
    // Everything is passed by value and the editor model through a QPointer; a model already gone
    // yields a cancelled adoption instead of a call.
    auto run = [](QPointer<EditorModel> model, K5Candidate candidate,
                  K5AdoptionExpectation expectation, bool insert,
                  bool includeAudio) -> QCoro::Task<K5Adoption> {
        if (!model) {
            K5Adoption gone;
            gone.cancelled = true;
            co_return gone;
        }
        if (insert)
            co_return co_await model->insertK5Candidate(candidate, expectation, includeAudio);
        co_return co_await model->adoptK5Candidate(candidate, expectation);
    };
    // The id is copied because the shot reference need not outlive this call.
    const QUuid shotID = shot.id;
    QCoro::connect(
        run(QPointer<EditorModel>(&m_model), candidate, expectation, insert, includeAudio), this,
        [this, wick, shotID, includeAudio](const K5Adoption &adoption) {
            // Only while the same document is open: another one changes nothing.
            if (documentKey() == wick) {
                // A clip id means success; a cancelled adoption without one stays quiet, while any
                // other failure shows its problem.
                if (adoption.clipID) {
                    const Project &project = m_model.project();
                    m_model.setSelection(
                        K5BoardTakes::adoptedSelection(project, *adoption.clipID, includeAudio));
                    setNotification(
                        K5BoardTakes::adoptedMessage(project, *adoption.clipID, includeAudio));
                } else if (!adoption.cancelled) {
                    setProblem(adoption.problem.errorDescription);
                }
            }
            // The busy mark clears and both signals fire even when another document is open now.
            m_busyShots.remove(shotID);
            emit changed();
            emit adoptionSettled();
        });
}
