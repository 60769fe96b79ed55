// Reversing and captioning clips, placing media, importing files, the import completions of
// the launch scenarios, and the cache of caption blocks.
#include "editor/EditorModel.h"

#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "render/CaptionLayout.h"

#include <QHashFunctions>

#include <cstdio>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

// Every field of a clip fed to one hash, without encoding it: the caption cache asks for its
// key on every redraw. A field added to Clip or its records belongs here too.
class FieldHash {
  public:
    // The running hash. It starts at 0, and each operator<< folds one more value into it.
    size_t value = 0;

    template <class T> FieldHash &operator<<(const T &v) {
        // Enums are hashed through their int value.
        if constexpr (std::is_enum_v<T>)
            value = qHashMulti(value, int(v));
        else
            value = qHashMulti(value, v);
        return *this;
    }
    // Presence is hashed before the value, so an empty optional and one holding a value such as
    // false or 0 give different hashes.
    template <class T> FieldHash &operator<<(const std::optional<T> &v) {
        *this << v.has_value();
        if (v)
            *this << *v;
        return *this;
    }
    FieldHash &operator<<(const RGBA &c) { return *this << c.r << c.g << c.b << c.a; }
    FieldHash &operator<<(const TextOutline &o) { return *this << o.on << o.color << o.width; }
    FieldHash &operator<<(const TextShadow &s) {
        return *this << s.on << s.color << s.opacity << s.blur << s.distance;
    }
    FieldHash &operator<<(const TextStyle &t) {
        return *this << t.string << t.fontName << t.bold << t.size << t.color << t.x << t.y
                     << t.outline << t.shadow;
    }
    FieldHash &operator<<(const ZoomMove &z) {
        return *this << z.mode << z.from << z.p1 << z.p2 << z.p3 << z.p4 << z.smooth;
    }
    FieldHash &operator<<(const AxisMove &a) {
        return *this << a.mode << a.from << a.p1 << a.p2 << a.p3 << a.p4 << a.smooth;
    }
    FieldHash &operator<<(const ClipTransform &t) {
        return *this << t.scale << t.x << t.y << t.zoom << t.xMove << t.yMove;
    }
    FieldHash &operator<<(const Transition &t) { return *this << t.kind << t.duration; }
    FieldHash &operator<<(const ReverseSource &r) { return *this << r.assetID << r.sourceStart; }
    FieldHash &operator<<(const SpeedRamp &r) {
        return *this << r.inFrom << r.inTo << r.outFrom << r.outTo << r.startSpeed << r.endSpeed;
    }
    FieldHash &operator<<(const ClipMask &m) {
        return *this << m.on << m.x << m.y << m.width << m.height << m.rotation << m.feather
                     << m.corners << m.keepOutside << m.shadow;
    }
    FieldHash &operator<<(const ChromaKey &k) {
        return *this << k.on << k.blue << k.threshold << k.feather;
    }
    // The shift count goes in first, then each key with its three values, in the map's iteration
    // order.
    FieldHash &operator<<(const HueSaturation &h) {
        *this << h.on << h.shifts.size();
        for (auto it = h.shifts.cbegin(); it != h.shifts.cend(); ++it)
            *this << it.key() << it->hue << it->saturation << it->lightness;
        return *this;
    }
    FieldHash &operator<<(const LevelsAdjust &l) {
        return *this << l.on << l.black << l.white << l.midtones;
    }
    FieldHash &operator<<(const VoiceIsolation &v) { return *this << v.on << v.amount; }
    // The fields are hashed in a fixed order, so the same clip always gives the same value.
    FieldHash &operator<<(const Clip &c) {
        return *this << c.id << c.trackID << c.kind << c.assetID << c.start << c.duration
                     << c.sourceStart << c.speed << c.fadeIn << c.fadeOut << c.fadeInCurve
                     << c.fadeOutCurve << c.gainDB << c.linkID << c.color << c.text << c.grade
                     << c.transform << c.transitionIn << c.freeze << c.reversedFrom << c.reversed
                     << c.ramp << c.captioned << c.mask << c.greenScreen << c.dropShadow
                     << c.hueSaturation << c.levels << c.voiceIsolation;
    }
};

// Gives the caption cache one hash per clip, without building any intermediate encoding.
size_t clipHash(const Clip &clip) { return (FieldHash() << clip).value; }

size_t fixesHash(const CaptionFixes &fixes) {
    // The hash mixes in the number of keys, then each key with the length of its list, then every
    // fix's start and text. merged contributes both its presence and its value.
    size_t h = qHash(fixes.size());
    for (auto it = fixes.cbegin(); it != fixes.cend(); ++it) {
        h = qHashMulti(h, it.key(), it->size());
        for (const CaptionFix &f : *it)
            h = qHashMulti(h, f.start, f.text, f.merged.has_value(), f.merged.value_or(false));
    }
    return h;
}

void writeScenarioLine(const QString &label, double seconds) {
    // For the label "imported" and 1.234 seconds, the line is "IMPORT imported 1.23s".
    const QString line = "IMPORT "_L1 + label + u' ' + QString::number(seconds, 'f', 2) + "s\n"_L1;
    std::fputs(line.toUtf8().constData(), stderr);
    // The stream is flushed so each timing line is written out as soon as it is produced.
    std::fflush(stderr);
}

} // namespace

void EditorModel::toggleReverse() {
    // commitEdit refuses edits while a restore is pending; no reverse job starts for one.
    if (m_pendingSessionPath)
        return;
    std::optional<QUuid> anchorID;
    // The anchor is the first selected clip, in project order, that is timed media on an unlocked
    // track.
    for (const Clip &c : m_project.clips) {
        if (m_selection.contains(c.id) && c.isTimedMedia() && !m_project.isTrackLocked(c.trackID)) {
            anchorID = c.id;
            break;
        }
    }
    if (!anchorID)
        return;
    const Clip anchor = *m_project.findClip(*anchorID);
    // The anchor's linked clips are added, and clips on locked tracks are then dropped.
    const IDSet ids = m_project.unlockedClipIDs(m_project.withLinkedClips({*anchorID}));
    // A clip reversed from another source is turned back by restoring the original sources rather
    // than by flipping a flag.
    if (anchor.reversedFrom) {
        commitEdit([&ids](Project &p) { p.restoreReversedSources(ids); });
        return;
    }
    // The anchor alone decides the direction. A mixed selection all goes to the opposite of the
    // anchor's state.
    const bool on = !anchor.isReversed();
    // Reverse-audio jobs start only when turning reverse on, and only for audio clips that have an
    // asset.
    if (on)
        for (const Clip &c : m_project.clips)
            if (ids.contains(c.id) && c.kind == ClipKind::audio && c.assetID)
                media().reverseAudioJob(*c.assetID);
    commitEdit([&](Project &p) { p.setReversed(on, ids); });
}

bool EditorModel::captionClips(const std::optional<IDSet> &clipIDs) {
    // commitEdit refuses edits while a restore is pending; nothing is transcribed for one.
    if (m_pendingSessionPath)
        return false;
    const IDSet ids = clipIDs.value_or(m_selection);
    // coversAll stays true only if ids is non-empty and contains every clip in the project. The
    // loop stops at the first clip that is missing.
    bool coversAll = !ids.isEmpty();
    for (const Clip &c : m_project.clips) {
        if (!coversAll)
            break;
        coversAll = ids.contains(c.id);
    }
    // With no ids, or with every clip selected, all speech clips are targeted; otherwise only the
    // audio clips among ids.
    const IDSet candidates =
        ids.isEmpty() || coversAll ? m_project.speechClipIDs() : m_project.audioClipIDs(ids);
    const IDSet targets = m_project.unlockedClipIDs(candidates);
    if (targets.isEmpty())
        return false;
    // Each target with an asset and a known audio file gets a transcript request. Captions are
    // still turned on for every target, whether or not a request was made.
    for (const Clip &c : m_project.clips) {
        if (!targets.contains(c.id) || !c.assetID)
            continue;
        if (const auto file = media().audioFileURL(*c.assetID))
            Transcripts::shared().request(*file, true);
    }
    // The method returns true whenever there were targets, even if no transcript was requested.
    commitEdit([&targets](Project &p) { p.turnOnCaptions(targets); });
    return true;
}

QList<Clip> EditorModel::clips(const DragPayload &payload, const QUuid &videoTrack,
                               const QUuid &audioTrack, double at) const {
    // Every payload kind uses the same default length.
    const double length = defaultLength(payload);
    switch (payload.kind) {
    case DragPayload::Kind::solid:
        return {Clip(videoTrack, ClipKind::solid, at, length)};
    case DragPayload::Kind::text:
        return {Clip(videoTrack, ClipKind::text, at, length)};
    case DragPayload::Kind::asset:
        break;
    }
    const MediaAsset *asset = m_project.findAsset(payload.assetID);
    if (!asset)
        return {};
    // An audio or image asset gives one clip, placed on the audio track or the video track
    // respectively.
    if (asset->kind == MediaKind::audio || asset->kind == MediaKind::image) {
        const bool sound = asset->kind == MediaKind::audio;
        Clip c(sound ? audioTrack : videoTrack, sound ? ClipKind::audio : ClipKind::image, at,
               length);
        c.assetID = asset->id;
        return {c};
    }
    // A video asset gives a picture clip, plus a sound clip when the asset has audio.
    Clip picture(videoTrack, ClipKind::video, at, length);
    picture.assetID = asset->id;
    if (!asset->hasAudio)
        return {picture};
    Clip sound(audioTrack, ClipKind::audio, at, length);
    sound.assetID = asset->id;
    // The sound clip takes the picture's source start, so both read the same point of the file.
    // The fresh linkID they share ties them together.
    sound.sourceStart = picture.sourceStart;
    picture.linkID = sound.linkID = QUuid::createUuid();
    return {picture, sound};
}

void EditorModel::addClips(const QList<Clip> &clips) {
    if (clips.isEmpty())
        return;
    IDSet ids;
    // The ids are gathered before the edit, so the selection afterwards is exactly the added
    // clips.
    for (const Clip &c : clips)
        ids.insert(c.id);
    commitEdit([&](Project &p) {
        for (const Clip &c : clips)
            p.clips.append(c);
        // Placeholder track ids, such as those placeAtZero uses, are resolved before overwrite
        // works on the new clips.
        p.resolveTrackTokens();
        p.overwrite(ids);
    });
    setSelection(ids);
}

void EditorModel::importFiles(const QStringList &paths, bool interactive,
                              std::function<void(const QList<MediaAsset> &)> completion) {
    // Every way out answers, so a caller waiting on the completion never waits forever.
    if (paths.isEmpty()) {
        if (completion)
            completion({});
        return;
    }
    if (m_pendingSessionPath) {
        // This tab waits for its document; the files go to a new tab instead.
        if (host().activeModel() != this) {
            if (completion)
                completion({});
            return;
        }
        host().newTab();
        EditorModel *other = host().activeModel();
        if (other && other != this)
            other->importFiles(paths, interactive, std::move(completion));
        return;
    }
    // The import count is raised before the work is posted.
    setImportCount(m_importCount + 1);
    // The posted work holds only a weak reference, so it does nothing if the model has been
    // destroyed by the time it runs.
    std::weak_ptr<bool> alive = m_alive;
    mainLoop().post([this, alive, paths, interactive, completion = std::move(completion)] {
        if (!alive.lock())
            return;
        // An import hook, when set, takes the place of performImport entirely.
        if (m_importHook) {
            m_importHook(*this, paths, interactive, completion);
            return;
        }
        performImport(paths, interactive, completion);
    });
}

void EditorModel::placeAtZero(const MediaAsset &asset) {
    // A project without tracks of a kind gets a new one through its placeholder id.
    const QUuid video =
        m_project.videoTracks.isEmpty() ? TrackToken::video() : m_project.videoTracks[0].id;
    const QUuid audio =
        m_project.audioTracks.isEmpty() ? TrackToken::audio() : m_project.audioTracks[0].id;
    addClips(clips(DragPayload::asset(asset.id), video, audio, 0));
}

void EditorModel::importTimingCompletion(const QList<MediaAsset> &assets, double startedAt,
                                         const QStringList &arguments) {
    // An import that produced no assets writes no timing lines.
    if (assets.isEmpty())
        return;
    const MediaAsset asset = assets.first();
    MainLoop *loop = &mainLoop();
    writeScenarioLine("imported"_L1, loop->mediaTime() - startedAt);
    if (arguments.contains("--to-timeline"_L1))
        placeAtZero(asset);

    // The flags record which lines have been written, so each is written once. The timer handle
    // lets the repeating check cancel itself.
    struct Watch {
        bool poster = false;
        bool frame = false;
        TimerHandle timer = 0;
    };
    auto watch = std::make_shared<Watch>();
    std::weak_ptr<bool> alive = m_alive;
    // True when the watch is over.
    auto check = [this, alive, loop, watch, asset, startedAt] {
        if (!alive.lock())
            return true;
        const double elapsed = loop->mediaTime() - startedAt;
        // After 120 seconds the watch ends. "poster never" is written only if the poster was never
        // seen; a missing frame writes nothing.
        if (elapsed >= 120) {
            if (!watch->poster)
                std::fputs("IMPORT poster never\n", stderr);
            return true;
        }
        if (!watch->poster && media().posters().contains(asset.id)) {
            writeScenarioLine("poster"_L1, elapsed);
            watch->poster = true;
        }
        // A frame counts once a thumbnail exists at the asset's midpoint, for example at 5 s for a
        // 10 s asset.
        if (!watch->frame && media().thumbnail(asset.id, asset.duration / 2)) {
            writeScenarioLine("frame"_L1, elapsed);
            watch->frame = true;
        }
        return watch->poster && watch->frame;
    };
    // The first check runs on the next turn of the loop. If it is not finished, it repeats every
    // 0.05 s until check reports that the watch is over, and then the timer is cancelled.
    loop->post([loop, watch, check] {
        if (check())
            return;
        watch->timer = loop->every(0.05, [loop, watch, check] {
            if (check())
                loop->cancel(watch->timer);
        });
    });
}

void EditorModel::captionsCheckCompletion(const QList<MediaAsset> &assets,
                                          const QStringList &arguments,
                                          const ScenarioWait &waitingTask) {
    if (assets.isEmpty())
        return;
    placeAtZero(assets.first());
    // An empty set makes captionClips target the project's speech clips.
    const bool captioned = captionClips(IDSet());
    if (!waitingTask)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The task is posted to run on a later turn of the loop, and only if the model still exists.
    mainLoop().post([this, alive, captioned, arguments, waitingTask] {
        if (alive.lock())
            waitingTask(*this, captioned, arguments);
    });
}

QList<CaptionBlock> EditorModel::captionBlocks() {
    if (!m_project.captions)
        return {};
    const QList<Clip> captioned = m_project.captionedClips();
    // The key covers the number of captioned clips and each one's full field hash, the caption
    // fixes, the transcript version, and whether each clip's audio file can be found. A change in
    // any of these builds the blocks again.
    size_t key = qHash(captioned.size());
    for (const Clip &c : captioned)
        key = qHashMulti(key, clipHash(c));
    key = qHashMulti(key, m_project.captionFixes.has_value());
    if (m_project.captionFixes)
        key = qHashMulti(key, fixesHash(*m_project.captionFixes));
    key = qHashMulti(key, m_transcriptVersion);
    for (const Clip &c : captioned)
        key = qHashMulti(key, c.assetID && media().audioFileURL(*c.assetID).has_value());
    if (m_captionCache && m_captionCache->key == key)
        return m_captionCache->blocks;
    // m_captionBlockSource, when set, replaces the layout computation.
    QList<CaptionBlock> blocks =
        m_captionBlockSource
            ? m_captionBlockSource(m_project)
            : CaptionLayout::captionBlocks(m_project, CaptionLayout::storeLookup(media()));
    m_captionCache = CaptionCache{key, blocks};
    return blocks;
}
