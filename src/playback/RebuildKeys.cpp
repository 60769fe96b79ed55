/*
 * Turns a project into content keys by feeding a BuildHasher every value that the picture build,
 * the sound build or one sound lane reads. The hashValue overloads write each record field by
 * field. visitClipFields names every Clip field once, with the keys beyond the clip's own that
 * read it, so the full clip hash and the narrower hashFields slices come from the same list. The
 * video and audio keys take a clip's hash from ClipHashes when given one, and call follow first so
 * its table is keyed by this project's clips; the lane key always hashes clips in full.
 */
#include "RebuildKeys.h"

#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "render/BuildHasher.h"
#include "render/CompositionBuilder.h"
#include "render/LookFiles.h"

#include <QJsonArray>

#include <algorithm>
#include <memory>

namespace {

// Every field of every record, so that any change of a clip changes the key.
void hashValue(BuildHasher &h, double v);
void hashValue(BuildHasher &h, bool v);
void hashValue(BuildHasher &h, const QUuid &v);
void hashValue(BuildHasher &h, const QString &v);
void hashValue(BuildHasher &h, FadeCurve v);
void hashValue(BuildHasher &h, ClipKind v);
void hashValue(BuildHasher &h, const RGBA &v);
void hashValue(BuildHasher &h, const TextOutline &v);
void hashValue(BuildHasher &h, const TextShadow &v);
void hashValue(BuildHasher &h, const TextStyle &v);
void hashValue(BuildHasher &h, const ColorGrade &v);
void hashValue(BuildHasher &h, const ZoomMove &v);
void hashValue(BuildHasher &h, const AxisMove &v);
void hashValue(BuildHasher &h, const ClipTransform &v);
void hashValue(BuildHasher &h, const Transition &v);
void hashValue(BuildHasher &h, const ReverseSource &v);
void hashValue(BuildHasher &h, const SpeedRamp &v);
void hashValue(BuildHasher &h, const ClipMask &v);
void hashValue(BuildHasher &h, const ChromaKey &v);
void hashValue(BuildHasher &h, const HueSaturation &v);
void hashValue(BuildHasher &h, const LevelsAdjust &v);
void hashValue(BuildHasher &h, const VoiceIsolation &v);
void hashValue(BuildHasher &h, const Clip &v);
void hashValue(BuildHasher &h, const CaptionStyle &v);
void hashValue(BuildHasher &h, const CaptionTrack &v);
void hashValue(BuildHasher &h, const CaptionFix &v);
void hashValue(BuildHasher &h, const CaptionFixes &v);
void hashValue(BuildHasher &h, const AudioCrossfade::Fade &v);
void hashValue(BuildHasher &h, const AudioCrossfade &v);

// Absent is a 0 byte; present is a 1 byte followed by the value.
template <class T> void hashValue(BuildHasher &h, const std::optional<T> &v) {
    // The tag byte keeps an absent value apart from a present one whose own bytes happen to match
    // what the next field writes.
    if (!v) {
        h.addByte(0);
        return;
    }
    h.addByte(1);
    hashValue(h, *v);
}

void hashValue(BuildHasher &h, double v) { h.add(v); }
void hashValue(BuildHasher &h, bool v) { h.add(v); }
void hashValue(BuildHasher &h, const QUuid &v) { h.add(v); }
void hashValue(BuildHasher &h, const QString &v) {
    // The length goes in beside the seeded qHash, so the string's characters never reach the
    // hasher and the result only holds within this run.
    h.add(qint64(v.size()));
    h.add(qint64(qHash(v, QHashSeed::globalSeed())));
}
void hashValue(BuildHasher &h, FadeCurve v) { h.add(int(v)); }
void hashValue(BuildHasher &h, ClipKind v) { h.add(int(v)); }

void hashValue(BuildHasher &h, const RGBA &v) {
    h.add(v.r);
    h.add(v.g);
    h.add(v.b);
    h.add(v.a);
}

void hashValue(BuildHasher &h, const TextOutline &v) {
    h.add(v.on);
    hashValue(h, v.color);
    h.add(v.width);
}

void hashValue(BuildHasher &h, const TextShadow &v) {
    h.add(v.on);
    hashValue(h, v.color);
    h.add(v.opacity);
    h.add(v.blur);
    h.add(v.distance);
}

void hashValue(BuildHasher &h, const TextStyle &v) {
    hashValue(h, v.string);
    hashValue(h, v.fontName);
    h.add(v.bold);
    h.add(v.size);
    hashValue(h, v.color);
    h.add(v.x);
    h.add(v.y);
    hashValue(h, v.outline);
    hashValue(h, v.shadow);
}

void hashValue(BuildHasher &h, const ColorGrade &v) {
    // Hashed through ColorGrade's own qHash overload, so only what that overload reads can move
    // the key when a grade changes.
    h.add(qint64(qHash(v, QHashSeed::globalSeed())));
}

void hashValue(BuildHasher &h, const ZoomMove &v) {
    h.add(int(v.mode));
    hashValue(h, v.from);
    h.add(v.p1);
    h.add(v.p2);
    h.add(v.p3);
    h.add(v.p4);
    h.add(v.smooth);
}

void hashValue(BuildHasher &h, const AxisMove &v) {
    h.add(int(v.mode));
    h.add(v.from);
    h.add(v.p1);
    h.add(v.p2);
    h.add(v.p3);
    h.add(v.p4);
    h.add(v.smooth);
}

void hashValue(BuildHasher &h, const ClipTransform &v) {
    h.add(v.scale);
    h.add(v.x);
    h.add(v.y);
    hashValue(h, v.zoom);
    hashValue(h, v.xMove);
    hashValue(h, v.yMove);
}

void hashValue(BuildHasher &h, const Transition &v) {
    h.add(int(v.kind));
    h.add(v.duration);
}

void hashValue(BuildHasher &h, const ReverseSource &v) {
    h.add(v.assetID);
    h.add(v.sourceStart);
}

void hashValue(BuildHasher &h, const SpeedRamp &v) {
    h.add(v.inFrom);
    h.add(v.inTo);
    h.add(v.outFrom);
    h.add(v.outTo);
    h.add(v.startSpeed);
    h.add(v.endSpeed);
}

void hashValue(BuildHasher &h, const ClipMask &v) {
    h.add(v.on);
    h.add(v.x);
    h.add(v.y);
    h.add(v.width);
    h.add(v.height);
    h.add(v.rotation);
    h.add(v.feather);
    h.add(v.corners);
    h.add(v.keepOutside);
    hashValue(h, v.shadow);
}

void hashValue(BuildHasher &h, const ChromaKey &v) {
    h.add(v.on);
    h.add(v.blue);
    h.add(v.threshold);
    h.add(v.feather);
}

void hashValue(BuildHasher &h, const HueSaturation &v) {
    h.add(v.on);
    h.add(qint64(v.shifts.size()));
    for (auto it = v.shifts.cbegin(); it != v.shifts.cend(); ++it) {
        h.add(int(it.key()));
        h.add(it->hue);
        h.add(it->saturation);
        h.add(it->lightness);
    }
}

void hashValue(BuildHasher &h, const LevelsAdjust &v) {
    h.add(v.on);
    h.add(v.black);
    h.add(v.white);
    hashValue(h, v.midtones);
}

void hashValue(BuildHasher &h, const VoiceIsolation &v) {
    h.add(v.on);
    h.add(v.amount);
}

// The keys that read a clip field besides the clip's own hash, which reads every field.
enum ClipFieldUse : unsigned {
    captionTiming = 1,  // where a captioned clip's words fall
    crossfadeShape = 2, // what a transition's audio crossfade reads of a video clip
    duckActivity = 4,   // what a ducked-under track's activity reads of each of its clips
};

// Every field of a clip, in one list, each with the keys beyond the clip's own that read it: a
// new field of Clip goes here, and no key can leave it out by accident.
template <class Visit> void visitClipFields(const Clip &c, Visit visit) {
    // A mask of none means only the clip's own hash reads the field: a change of text reaches the
    // video key through the full hash, but never a captionTiming slice.
    constexpr unsigned none = 0;
    visit(c.id, captionTiming | crossfadeShape);
    visit(c.trackID, crossfadeShape);
    visit(c.kind, none);
    visit(c.assetID, captionTiming | duckActivity);
    visit(c.start, captionTiming | crossfadeShape | duckActivity);
    visit(c.duration, captionTiming | crossfadeShape | duckActivity);
    visit(c.sourceStart, captionTiming | crossfadeShape | duckActivity);
    visit(c.speed, captionTiming | duckActivity);
    visit(c.fadeIn, duckActivity);
    visit(c.fadeOut, duckActivity);
    visit(c.fadeInCurve, duckActivity);
    visit(c.fadeOutCurve, duckActivity);
    visit(c.gainDB, duckActivity);
    visit(c.linkID, crossfadeShape);
    visit(c.color, none);
    visit(c.text, none);
    visit(c.grade, none);
    visit(c.transform, none);
    visit(c.transitionIn, crossfadeShape);
    visit(c.freeze, duckActivity);
    visit(c.reversedFrom, none);
    visit(c.reversed, captionTiming | duckActivity);
    visit(c.ramp, captionTiming | duckActivity);
    visit(c.captioned, none);
    visit(c.mask, none);
    visit(c.greenScreen, none);
    visit(c.dropShadow, none);
    visit(c.hueSaturation, none);
    visit(c.levels, none);
    visit(c.voiceIsolation, none);
}

void hashValue(BuildHasher &h, const Clip &v) {
    // The use mask is ignored here, so every listed field goes into the clip's own hash, in list
    // order.
    visitClipFields(v, [&](const auto &field, unsigned) { hashValue(h, field); });
}

// The fields of `clip` that the key `use` reads.
void hashFields(BuildHasher &h, const Clip &clip, ClipFieldUse use) {
    // A field is hashed when its mask shares the bit of `use`: speed, marked captionTiming |
    // duckActivity, goes into the caption and duck slices but not the crossfade one.
    visitClipFields(clip, [&](const auto &field, unsigned uses) {
        if (uses & use)
            hashValue(h, field);
    });
}

void hashValue(BuildHasher &h, const CaptionStyle &v) {
    h.add(v.size);
    h.add(v.y);
    h.add(v.highlight);
    hashValue(h, v.textColor);
    hashValue(h, v.highlightColor);
    h.add(v.outline);
    hashValue(h, v.outlineColor);
}

void hashValue(BuildHasher &h, const CaptionTrack &v) {
    h.add(v.hidden);
    hashValue(h, v.style);
}

void hashValue(BuildHasher &h, const CaptionFix &v) {
    h.add(v.start);
    hashValue(h, v.text);
    hashValue(h, v.merged);
}

void hashValue(BuildHasher &h, const CaptionFixes &v) {
    h.add(qint64(v.size()));
    for (auto it = v.cbegin(); it != v.cend(); ++it) {
        h.add(it.key());
        h.add(qint64(it->size()));
        for (const CaptionFix &fix : *it)
            hashValue(h, fix);
    }
}

void hashValue(BuildHasher &h, const AudioCrossfade::Fade &v) {
    h.add(v.start);
    h.add(v.end);
    h.add(v.power);
}

void hashValue(BuildHasher &h, const AudioCrossfade &v) {
    h.add(v.leadIn);
    h.add(v.tailOut);
    hashValue(h, v.fadeIn);
    hashValue(h, v.fadeOut);
}

// The identity of a runtime object; 0 for none.
qint64 runtimeIdentity(const MediaRuntimePtr &runtime) {
    // The runtime's serial stands for it, so a new runtime for the same asset changes the key even
    // when no clip field did.
    return runtime ? qint64(runtime->serial) : 0;
}

MediaRuntimePtr runtimeOf(const Clip &clip, const MediaStore &media) {
    // A clip without an asset never looks in the store and gets nullptr.
    return clip.assetID ? media.runtimes.value(*clip.assetID) : nullptr;
}

// The refs point into `clips` and are only good while that list is alive and unchanged; the
// overloads below use them within the call.
RebuildKeys::ClipRefs refsOf(const QList<Clip> &clips) {
    RebuildKeys::ClipRefs refs;
    refs.reserve(clips.size());
    for (const Clip &clip : clips)
        refs.append(&clip);
    return refs;
}

// A clip's own hash, from `hashes` where they keep it.
quint64 clipHash(const Clip &clip, RebuildKeys::ClipHashes *hashes) {
    // Both paths give the same value, since ClipHashes::of computes a miss through this function
    // with no table.
    if (hashes)
        return hashes->of(clip);
    // The OR below turns, for example, a finalize result of 4 into 5 and leaves 5 as 5, so every
    // result is odd and nonzero.
    BuildHasher h;
    hashValue(h, clip);
    // Never 0, which the kept hashes use for "not hashed yet".
    return quint64(h.finalize()) | 1;
}

bool hasTransitionIn(const Project &project) {
    for (const Clip &clip : project.clips)
        if (clip.transitionIn)
            return true;
    return false;
}

} // namespace

namespace RebuildKeys {

void ClipHashes::follow(const SharedList<Clip> &clips) {
    // Fast path: the table stays when the list has the same length and every position still shares
    // its element with the kept list, so its addresses are still the table's keys.
    bool same = clips.size() == m_kept.size();
    for (qsizetype i = 0; same && i < clips.size(); ++i)
        same = clips.sharesElement(m_kept, i);
    if (same)
        return;
    // Otherwise the table is rebuilt on the new list's addresses. A hash carries over where an
    // element's address was already a key, which is where an unchanged clip's storage is shared;
    // every other entry starts at 0.
    QHash<const Clip *, quint64> next;
    next.reserve(clips.size());
    for (const Clip &clip : clips)
        next.insert(&clip, m_hashes.value(&clip, 0));
    m_hashes = std::move(next);
    m_kept = clips;
}

quint64 ClipHashes::of(const Clip &clip) {
    const auto it = m_hashes.find(&clip);
    // A stored 0 means the clip is followed but not hashed yet, so it falls through and is
    // computed.
    if (it != m_hashes.end() && *it != 0)
        return *it;
    const quint64 hash = clipHash(clip, nullptr);
    // Only a clip of the kept list: another's storage may be freed and reused.
    if (it != m_hashes.end())
        *it = hash;
    return hash;
}

// Static and reading no member, so it can run on a worker; the addresses come from the stored
// copy, the list that take() will keep.
ClipHashes::Ahead ClipHashes::hashAhead(const SharedList<Clip> &clips) {
    Ahead ahead;
    ahead.clips = clips;
    ahead.hashes.reserve(clips.size());
    for (const Clip &clip : ahead.clips)
        ahead.hashes.insert(&clip, clipHash(clip, nullptr));
    return ahead;
}

// Both fields are replaced together, so a later follow of the same list takes the fast path and
// finds every hash already filled.
void ClipHashes::take(Ahead ahead) {
    m_kept = std::move(ahead.clips);
    m_hashes = std::move(ahead.hashes);
}

qint64 makeVideoKey(const Project &project, MediaStore &media, double duration,
                    ClipHashes *hashes) {
    // Follow first, so clipHash finds this project's clips in the table and hashes of clips no
    // longer in it are dropped.
    if (hashes)
        hashes->follow(project.clips);
    BuildHasher h;
    const QSize size = CompositionBuilder::playbackSize(project);
    h.add(size.width());
    h.add(size.height());
    h.add(project.fps);
    h.add(project.isHDR());
    h.add(cmTime(duration).value);
    h.addByte(BaseVideo::cached() ? 1 : 0);
    h.add(qint64(LookFiles::revision())); // a look left out while it was being read

    // Track ids go in order with their hidden flags, so reordering or hiding a video track changes
    // the key.
    for (const Track &track : project.videoTracks) {
        h.add(track.id);
        h.add(track.hidden);
    }

    for (const Clip &clip : project.clips) {
        // Audio clips stay out of the picture key; the audio and lane keys read them.
        if (clip.kind == ClipKind::audio)
            continue;
        h.add(qint64(clipHash(clip, hashes)));
        if (!clip.assetID)
            continue;
        // A still adds a presence byte and its image's cacheKey, so a still that finishes loading
        // later, or is replaced, changes the key.
        if (clip.kind == ClipKind::image) {
            const std::optional<QImage> still = media.still(clip.assetID);
            h.addByte(still ? 1 : 0);
            if (still)
                h.add(still->cacheKey());
        } else {
            // Other visual clips with an asset add their runtime's identity, 0 while none is open.
            h.add(runtimeIdentity(runtimeOf(clip, media)));
        }
    }

    hashValue(h, project.captions);
    // Without captions, or with them hidden, fixes and transcripts can't change the picture, so
    // the key ends after the caption settings.
    if (!project.captions || project.captions->hidden)
        return h.finalize();
    hashValue(h, project.captionFixes);
    for (const Clip &clip : project.captionedClips()) {
        // Only the fields that place words in time are added here; a captioned clip that isn't
        // audio already gave its full hash above.
        hashFields(h, clip, captionTiming);
        const std::optional<QJsonObject> transcript =
            clip.assetID ? media.transcript(*clip.assetID) : std::nullopt;
        h.addByte(transcript ? 1 : 0);
        if (!transcript)
            continue;
        // The transcript stands in by its word count and language, not by its words.
        h.add(qint64(transcript->value(QStringLiteral("words")).toArray().size()));
        hashValue(h, transcript->value(QStringLiteral("language")).toString());
        // A correction may keep the number of words; the store's revision tells it apart.
        if (const std::optional<QUrl> file = media.audioFileURL(*clip.assetID))
            h.add(qint64(Transcripts::shared().revision(*file)));
    }
    return h.finalize();
}

qint64 makeAudioKey(const Project &project, const ClipRefs &clips, MediaStore &media,
                    ClipHashes *hashes) {
    if (hashes)
        hashes->follow(project.clips);
    BuildHasher h;
    bool ducking = false;
    for (const Track &track : project.audioTracks)
        ducking = ducking || track.duckUnder.has_value();

    for (const Track &track : project.audioTracks) {
        h.add(track.id);
        hashValue(h, track.duckUnder);
        h.add(track.duckDB);
        if (ducking) {
            h.add(track.muted);
            h.add(track.solo);
        }
    }

    for (const Clip *ref : clips) {
        const Clip &clip = *ref;
        // Each clip adds its full hash, its runtime's identity and whether that runtime holds
        // reversed and enhanced audio.
        h.add(qint64(clipHash(clip, hashes)));
        if (const MediaRuntimePtr runtime = runtimeOf(clip, media)) {
            h.add(runtimeIdentity(runtime));
            h.add(runtime->reversedAudio.has_value());
            h.add(runtime->enhancedAudio.has_value());
        } else {
            h.add(qint64(0));
        }
        if (ducking) {
            // While ducking, a waveform's presence and peak count go in, so a waveform that
            // finishes loading changes the key.
            const std::optional<Waveform> waveform = media.waveform(clip);
            h.addByte(waveform ? 1 : 0);
            if (waveform)
                h.add(qint64(waveform->peaks.size()));
        }
    }

    if (hasTransitionIn(project)) {
        // Once any clip has a transition in, the crossfadeShape fields of every video clip go in,
        // since an audio crossfade reads them.
        for (const Clip &clip : project.clips) {
            if (clip.kind != ClipKind::video)
                continue;
            hashFields(h, clip, crossfadeShape);
        }
    }
    return h.finalize();
}

qint64 makeLaneKey(const Track &track, const ClipRefs &clips, const Project &project,
                   MediaStore &media, bool transitions) {
    BuildHasher h;
    h.add(track.id);
    hashValue(h, track.duckUnder);
    h.add(track.duckDB);

    if (track.duckUnder) {
        for (const Track &under : project.audioTracks) {
            // The ducked-under track's audibility goes in only when a track with that id exists;
            // otherwise nothing is added for it.
            if (under.id == *track.duckUnder) {
                h.add(project.isAudible(under));
                break;
            }
        }
        // What the ducked-under track's activity reads of each of its clips.
        for (const Clip &clip : project.clips) {
            if (clip.kind != ClipKind::audio || clip.trackID != *track.duckUnder)
                continue;
            // Each of its audio clips adds its duckActivity fields and its waveform's peak count,
            // 0 while no waveform is loaded.
            hashFields(h, clip, duckActivity);
            const std::optional<Waveform> waveform = media.waveform(clip);
            h.add(qint64(waveform ? waveform->peaks.size() : 0));
        }
    }

    for (const Clip *ref : clips) {
        const Clip &clip = *ref;
        hashValue(h, clip);
        if (const MediaRuntimePtr runtime = runtimeOf(clip, media)) {
            h.add(runtimeIdentity(runtime));
            h.add(runtime->reversedAudio.has_value());
            h.add(runtime->enhancedAudio.has_value());
        }
    }

    if (transitions) {
        for (const Clip *ref : clips) {
            const Clip &clip = *ref;
            // Only linked clips add anything here: the crossfade the project derives for the clip,
            // then its link id.
            if (!clip.linkID)
                continue;
            hashValue(h, project.audioCrossfade(clip));
            h.add(*clip.linkID);
        }
    }
    return h.finalize();
}

// Wraps the list in refs for the call and passes no ClipHashes, so every clip is hashed fresh.
qint64 makeAudioKey(const Project &project, const QList<Clip> &clips, MediaStore &media) {
    return makeAudioKey(project, refsOf(clips), media);
}

qint64 makeLaneKey(const Track &track, const QList<Clip> &clips, const Project &project,
                   MediaStore &media, bool transitions) {
    return makeLaneKey(track, refsOf(clips), project, media, transitions);
}

} // namespace RebuildKeys
