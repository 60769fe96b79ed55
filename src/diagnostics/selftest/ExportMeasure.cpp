/*
 * Works out what an export should contain, measures what the written file does contain, and names
 * the first mismatch. exportAsk derives the expected length, sound end, frame size and sound wish
 * from the settings' export project. measureExportFile counts the file's streams, reads its size
 * and length, and decodes a little near its end. exportShortfall compares the two in a fixed order
 * and returns a sentence for the first failure, or nothing when everything matches.
 */
#include "diagnostics/selftest/ExportMeasure.h"

#include "diagnostics/ReportText.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/AvVideoReader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// A frame and a rounding either way: encoders end a movie on whole frames and AAC on whole
// blocks.
constexpr double lengthTolerance = 0.15;

// Gives null when no audio track has that ID, so a clip on a missing track is not counted.
const Track *audioTrackOf(const Project &project, const QUuid &id) {
    for (const Track &track : project.audioTracks)
        if (track.id == id)
            return &track;
    return nullptr;
}

// The end of the last sound clip on a track that is heard, capped at the timeline's length.
double audibleSoundEnd(const Project &project) {
    // Clips with no asset, with an asset without sound, with no track or on a track that is not
    // heard are skipped. With none left the end is 0.
    double end = 0;
    for (const Clip &clip : project.clips) {
        if (clip.kind != ClipKind::audio || !clip.assetID)
            continue;
        const MediaAsset *asset = project.findAsset(clip.assetID);
        const Track *track = audioTrackOf(project, clip.trackID);
        if (!asset || !(asset->kind == MediaKind::audio || asset->hasAudio) || !track ||
            !project.isAudible(*track))
            continue;
        end = std::max(end, clip.end());
    }
    // The cap keeps a clip that runs past the timeline from asking for more sound than the export
    // lasts. Example: a clip ending at 12.3 s on a 10 s timeline gives 10.
    return std::min(end, project.duration());
}

QString seconds(double value) { return ReportText::format("%.2f s", value); }

} // namespace

namespace SelfTest {

ExportAsk exportAsk(const Project &project, const ExportSettings &settings) {
    const Project out = settings.exportProject(project);
    ExportAsk ask;
    ask.format = settings.format;
    ask.length = out.duration();
    ask.soundEnd = audibleSoundEnd(out);
    // Frame size and `sound` are set only for MP4; other formats keep the ExportAsk defaults for
    // them.
    if (settings.format == ExportSettings::Format::mp4) {
        const QSizeF size = settings.outputSize(out);
        ask.size = QSize(int(std::lround(size.width())), int(std::lround(size.height())));
        // When sound is included but nothing audible is found, `sound` is not set here. If it is
        // empty, exportShortfall accepts a file with either no sound stream or one.
        if (!settings.includeAudio)
            ask.sound = false;
        else if (ask.soundEnd > 0)
            ask.sound = true;
    }
    return ask;
}

ExportFacts measureExportFile(const QString &path, ExportSettings::Format format) {
    ExportFacts facts;
    const QFileInfo info(path);
    // A missing path or a folder returns the facts as they were constructed.
    if (!info.isFile())
        return facts;
    facts.bytes = info.size();
    if (format == ExportSettings::Format::fcpxml) {
        QFile file(path);
        // FCPXML is only checked to begin with the five bytes "<?xml". No stream facts are
        // measured for it.
        facts.opened = file.open(QIODevice::ReadOnly) && file.read(5) == "<?xml";
        return facts;
    }
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return facts;
    facts.opened = true;
    for (const AvAsset::Stream &stream : opened.asset->streams())
        ++(stream.kind == AvAsset::StreamKind::video ? facts.videoStreams : facts.audioStreams);
    facts.size = QSize(opened.asset->displayWidth(), opened.asset->displayHeight());
    facts.length = opened.asset->duration();
    // The end is read, not the start: a file cut short still opens and starts as declared.
    const double nearEnd = std::max(facts.length - 0.1, 0.0);
    if (opened.asset->hasVideo()) {
        AvVideoReader reader;
        AvVideoReader::Settings small;
        // Frames are decoded small and on one thread, because only whether a frame decodes
        // matters, not its pixels.
        small.scaleTo = QSize(64, 36);
        small.threads = 1;
        if (reader.open(path, small)) {
            reader.setTimeRange(nearEnd);
            const std::optional<VideoFrame> frame = reader.next();
            facts.frameDecoded = frame && !frame->image.isNull();
            reader.cancelReading();
        }
    }
    if (opened.asset->hasAudio()) {
        AvAudioReader reader;
        // At 48 kHz mono, 2400 samples are 0.05 s of sound.
        if (reader.open(path, 48000, 1) && reader.seek(nearEnd)) {
            const std::optional<QList<float>> stretch = reader.read(2400);
            facts.soundDecoded = stretch && !stretch->isEmpty();
        }
    }
    return facts;
}

std::optional<QString> exportShortfall(const ExportAsk &ask, const ExportFacts &facts) {
    if (facts.bytes == 0)
        return u"the file is missing or empty"_s;
    if (!facts.opened)
        return ask.format == ExportSettings::Format::fcpxml ? u"the file is not an XML document"_s
                                                            : u"the file does not open"_s;
    if (ask.format == ExportSettings::Format::fcpxml)
        return std::nullopt;
    const bool movie = ask.format == ExportSettings::Format::mp4;
    if (movie && facts.videoStreams != 1)
        return ReportText::format("it holds %d picture streams, not 1", facts.videoStreams);
    if (!movie && facts.videoStreams != 0)
        return ReportText::format("a sound file holds %d picture streams", facts.videoStreams);
    // For MP4 the asked sound decides. When none was asked, whatever the file holds is taken,
    // which allows 0 or 1 sound streams. Sound-only formats must hold exactly one sound stream.
    const bool soundAsked = movie ? ask.sound.value_or(facts.audioStreams > 0) : true;
    if (facts.audioStreams != (soundAsked ? 1 : 0))
        return ReportText::format("it holds %d sound streams, not %d", facts.audioStreams,
                                  soundAsked ? 1 : 0);
    if (movie && facts.size != ask.size)
        return ReportText::format("its frames are %dx%d, not %dx%d", facts.size.width(),
                                  facts.size.height(), ask.size.width(), ask.size.height());
    // Movies must last the whole timeline, while sound files may stop at the last audible sound;
    // no file may run past the timeline. Example: with a 10 s length and an 8 s sound end, a sound
    // file of 8.5 s passes (between 7.85 and 10.15), but one of 7.8 s fails.
    const double shortest = movie ? ask.length : ask.soundEnd;
    if (!(facts.length > shortest - lengthTolerance && facts.length < ask.length + lengthTolerance))
        return u"it lasts "_s + seconds(facts.length) + u", not "_s + seconds(shortest);
    if (movie && !facts.frameDecoded)
        return u"its last frame does not decode"_s;
    // This test applies to any file with a sound stream, so a movie's sound must also decode near
    // its end.
    if (facts.audioStreams > 0 && !facts.soundDecoded)
        return u"its last stretch of sound does not decode"_s;
    return std::nullopt;
}

} // namespace SelfTest
