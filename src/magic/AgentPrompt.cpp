/*
 * Builds the one text an outside agent is started with. `prompt` stacks paragraphs: the role, the
 * request or a default aim, an optional pointer section, a line on whether the timeline already
 * holds an edit, and `workingRules`. `pointerSection` writes where the person was (playhead,
 * selection, in/out range), one sentence per distinct @ mention, and one per time typed in the
 * request, naming the picture clips under each place through `clipLine`. Clip lists go top video
 * layer first by `layerKey`, and folder mentions share one 60-file budget across their groups.
 * Everything is rebuilt from project values on each call; only the rules list is kept in a static.
 */
#include "magic/AgentPrompt.h"

#include "magic/MagicTimes.h"
#include "media/MediaLibrary.h"

#include <QSet>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace AgentPrompt {

namespace {

// A microsecond of slack so float rounding doesn't move a clip across a boundary: with t = 3.0, a
// clip starting at 3.0000005 still counts as under t, and one ending at 3.0000005 does not.
constexpr double edgeSlack = 0.000001;
// At most this many files are named in one folder sentence; the rest are only counted.
constexpr int folderFileBudget = 60;

// Two decimals and an "s": 7.5 becomes "7.50s".
QString seconds(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2fs", value);
    return QString::fromLatin1(buffer);
}

QString idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString quoted(const QString &text) { return u"\""_s + text + u"\""_s; }

// Adds "s" for any count but 1, so 0 gives "0 files".
QString plural(qsizetype n, const QString &word) {
    return QString::number(n) + u" "_s + word + (n == 1 ? u""_s : u"s"_s);
}

// Every clip kind other than audio counts as a picture, for the "over" lists and the edit count.
bool promptIsPicture(const Clip &clip) { return clip.kind != ClipKind::audio; }

// `prompt` uses this count to decide whether the timeline holds an edit, so a timeline with only
// audio clips is treated as empty.
qsizetype nonAudioCount(const Project &project) {
    return std::count_if(project.clips.begin(), project.clips.end(), promptIsPicture);
}

// Highest video track first, down to V1, then A1, A2, ...; a stranger track sorts with A1.
int layerKey(const Clip &clip, const Project &project) {
    // With 3 video tracks, V3 (index 2) gets 0, V2 1, V1 2, then A1 gets 3 and A2 4; an unknown
    // track also gets 3.
    const qsizetype videos = project.videoTracks.size();
    for (qsizetype i = 0; i < videos; ++i)
        if (project.videoTracks[i].id == clip.trackID)
            return int(videos - 1 - i);
    for (qsizetype i = 0; i < project.audioTracks.size(); ++i)
        if (project.audioTracks[i].id == clip.trackID)
            return int(videos + i);
    return int(videos);
}

QList<Clip> inLayerOrder(QList<Clip> clips, const Project &project) {
    // Stable, so clips on the same layer keep the order they had in the project.
    std::stable_sort(clips.begin(), clips.end(), [&](const Clip &a, const Clip &b) {
        return layerKey(a, project) < layerKey(b, project);
    });
    return clips;
}

// Half-open [start, end) with slack, so at a cut only the incoming clip is under t: clips 0-5 and
// 5-9 at t = 5 give just the second.
QList<Clip> picturesUnder(double t, const Project &project) {
    QList<Clip> under;
    for (const Clip &clip : project.clips)
        if (promptIsPicture(clip) && clip.start <= t + edgeSlack && t < clip.end() - edgeSlack)
            under.append(clip);
    return inLayerOrder(under, project);
}

QString joinedLines(const QList<Clip> &clips, const Project &project) {
    QStringList lines;
    for (const Clip &clip : clips)
        lines.append(clipLine(clip, project));
    return lines.join(u"; "_s);
}

// Empty when no clip is listed, so the calling sentence just ends without ", over".
QString overClips(const QList<Clip> &clips, const Project &project) {
    return clips.isEmpty() ? QString() : u", over "_s + joinedLines(clips, project);
}

// By Unicode code point, as the sentences are meant to be ordered.
bool codePointLess(const QString &a, const QString &b) {
    // Comparing UCS-4 values orders characters outside the Basic Multilingual Plane by their code
    // point; comparing UTF-16 units would put them before characters U+E000 to U+FFFF.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QString fileList(const QList<MediaAsset> &files) {
    QStringList parts;
    for (const MediaAsset &asset : files)
        parts.append(asset.name + u" (asset_id "_s + idText(asset.id) + u")"_s);
    return parts.join(u", "_s);
}

// Ids with no asset in the project are dropped, so the result can be shorter than the id list and
// the counts below follow it.
QList<MediaAsset> assetsNamed(const QList<QUuid> &ids, const Project &project) {
    QList<MediaAsset> out;
    for (const QUuid &id : ids)
        if (const MediaAsset *asset = project.findAsset(id))
            out.append(*asset);
    return out;
}

// No sentence when the mention's path has no label. A direct-only form names only the folder's own
// files; otherwise every file in the folder tree is listed, grouped by sub-folder.
std::optional<QString> folderSentence(const MagicMention &mention, const QString &request,
                                      const Project &project,
                                      const QList<MagicMention::FolderLabel> &labels) {
    const auto label = std::find_if(labels.begin(), labels.end(),
                                    [&](const auto &l) { return l.path == mention.path; });
    if (label == labels.end())
        return std::nullopt;
    // The direct form needs the `:only` tag or a request asking for direct files, and at least one
    // direct file; otherwise the whole-tree form is written even if direct files were asked for.
    const bool direct = (mention.only || MagicMention::FolderLabel::asksDirectOnly(request)) &&
                        !label->direct.isEmpty();
    if (direct) {
        const QList<MediaAsset> files = assetsNamed(label->direct, project);
        const qsizetype n = files.size();
        // The label's total file count less the direct files found is given as the number in
        // sub-folders: 10 files with 4 found directly gives "6 files".
        const qsizetype m = label->files.size() - n;
        QString s = u"@folder:"_s + label->name + (mention.only ? u":only"_s : QString()) +
                    u" means ONLY the "_s + plural(n, u"library file"_s) +
                    u" directly in the Media folder "_s + quoted(label->label) + u": "_s +
                    fileList(files.mid(0, folderFileBudget));
        // Past the budget only the count is added: 75 direct files list 60 and say "and 15 more".
        if (n > folderFileBudget)
            s += u", and "_s + QString::number(n - folderFileBudget) +
                 u" more (list_media gives each file's folder)"_s;
        s += u". "_s;
        // With the tag the tag itself leaves the sub-folders out; otherwise it was the request's
        // wording.
        s += mention.only ? u"That leaves out"_s : u"They asked to leave out"_s;
        s += u" the folders inside it, so don't use any of the "_s + plural(m, u"file"_s) +
             u" in its sub-folders. "_s + quoted(u"All"_s) +
             u" in their request means all of these files: every one goes in the edit, even if "
             u"only briefly."_s;
        return s;
    }

    // Each asset is grouped by its folder in the media tree; an asset with no folder, or in the
    // mentioned folder itself, goes under the "Directly in" heading.
    const QList<MediaAsset> files = assetsNamed(label->files, project);
    const MediaTree tree(project);
    QStringList headings;
    QHash<QString, QList<MediaAsset>> groups;
    for (const MediaAsset &asset : files) {
        const std::optional<QString> folder = tree.folderPath(asset.id);
        const QString heading = !folder || *folder == mention.path
                                    ? u"Directly in "_s + quoted(label->label)
                                    : u"In "_s + quoted(tree.displayPath(*folder));
        // `headings` keeps the order in which groups first appear, which the hash alone does not
        // keep.
        if (!groups.contains(heading))
            headings.append(heading);
        groups[heading].append(asset);
    }
    // One budget passed by reference through every group: groups of 50 and 30 files list 50, then
    // 10 and "and 20 more".
    int budget = folderFileBudget;
    QStringList lines;
    for (const QString &heading : headings)
        lines.append(folderGroupLine(heading, groups[heading], budget));
    const qsizetype n = files.size();
    // The list_media hint is added only when the total passes the budget, which is when some files
    // went uncounted by name.
    return u"@folder:"_s + label->name + u" means the "_s + plural(n, u"library file"_s) +
           u" in the Media folder "_s + quoted(label->label) + u" and the folders inside it"_s +
           (n > folderFileBudget ? u" (list_media gives each file's folder)"_s : QString()) +
           u". "_s + lines.join(u' ') +
           u" Use all of them unless they ask otherwise: for example only the files directly in "
           u"the folder (not the folders inside it), or leaving a folder out. If they ask for all "
           u"of them, every one of those files goes in the edit, even if only briefly."_s;
}

// One sentence per mention kind; none when the asset, clip or label it names is no longer found,
// so that mention is left out of the prompt.
std::optional<QString> mentionSentence(const MagicMention &mention, const QString &request,
                                       const Project &project, const MagicPointers &pointers,
                                       const QList<MagicMention::ClipLabel> &clipLabels,
                                       const QList<MagicMention::MarkerLabel> &markerLabels,
                                       const QList<MagicMention::FolderLabel> &folderLabels) {
    using Kind = MagicMention::Kind;
    switch (mention.kind) {
    case Kind::media:
        if (const MediaAsset *asset = project.findAsset(mention.id))
            return u"@"_s + asset->name + u" means the library file "_s + asset->name +
                   u" (asset_id "_s + idText(asset->id) + u")."_s;
        return std::nullopt;
    case Kind::clip: {
        const Clip *clip = project.findClip(mention.id);
        const auto label = std::find_if(clipLabels.begin(), clipLabels.end(),
                                        [&](const auto &l) { return l.id == mention.id; });
        // A clip needs both to exist in the project and to have a label, since the sentence uses
        // the label's name.
        if (!clip || label == clipLabels.end())
            return std::nullopt;
        return u"@clip:"_s + label->name + u" means exactly one clip on the timeline: "_s +
               clipLine(*clip, project) + u"."_s;
    }
    case Kind::marker: {
        const auto label = std::find_if(markerLabels.begin(), markerLabels.end(),
                                        [&](const auto &l) { return l.id == mention.id; });
        if (label == markerLabels.end())
            return std::nullopt;
        return u"@"_s + label->name + u" (or @marker:"_s + label->name + u") means the marker "_s +
               quoted(label->name) + u" at "_s + seconds(label->time) + u" on the timeline."_s;
    }
    case Kind::folder:
        return folderSentence(mention, request, project, folderLabels);
    case Kind::playhead:
        return u"@playhead means the playhead above."_s;
    case Kind::selected:
        // Empty selection and missing range still get a sentence, telling the agent to carry on
        // from the words.
        if (pointers.selected.isEmpty())
            return u"@selected: nothing was selected, so do the best you can from the rest of "
                   u"what they said."_s;
        return u"@selected means exactly the selected clips above, no others."_s;
    case Kind::range:
        if (!pointers.range)
            return u"@in-out: no in/out range was set, so do the best you can from the rest of "
                   u"what they said."_s;
        return u"@in-out means the in/out range above."_s;
    }
    // Reached only for a kind value the switch does not list.
    return std::nullopt;
}

QStringList timeSentences(const QString &request, const Project &project) {
    // Marker names are turned into times first, so "@intro to @end" parses like typed times.
    const QString text = MagicMention::markersAsTimes(request, project);
    QStringList sentences;
    const std::optional<MagicTimes::Range> range = MagicTimes::range(text, project.fps);
    if (range) {
        QList<Clip> over;
        // Overlap with slack, so a clip that only touches the range is left out: for a range
        // 10-20, clips 5-10 and 20-25 are both excluded.
        for (const Clip &clip : project.clips)
            if (promptIsPicture(clip) && clip.start < range->end - edgeSlack &&
                range->start + edgeSlack < clip.end())
                over.append(clip);
        // Layer order first, then a stable sort by start, so clips are listed by start and clips
        // starting together keep the top layer first.
        over = inLayerOrder(over, project);
        std::stable_sort(over.begin(), over.end(),
                         [](const Clip &a, const Clip &b) { return a.start < b.start; });
        sentences.append(quoted(range->phrase) + u" is "_s + seconds(range->start) + u" to "_s +
                         seconds(range->end) + u" on the timeline"_s + overClips(over, project) +
                         u"."_s);
    }
    for (const MagicTimes::Typed &time : MagicTimes::typed(text, project.fps)) {
        // Times with only a unit, and times already inside the range phrase, would repeat what was
        // said, so they are skipped.
        if (time.unitOnly || (range && range->phrase.contains(time.text)))
            continue;
        // A typed time may be a place or a length, so the sentence gives both readings.
        sentences.append(quoted(time.text) + u" is "_s + seconds(time.seconds) +
                         u" (if it's a place on the timeline"_s +
                         overClips(picturesUnder(time.seconds, project), project) +
                         u"; it may be a length instead)."_s);
    }
    return sentences;
}

} // namespace

// Numbering is 1-based in list order, so V1 is `videoTracks[0]`, the same track `layerKey` puts
// last among video layers.
QString trackName(const Clip &clip, const Project &project) {
    for (qsizetype i = 0; i < project.videoTracks.size(); ++i)
        if (project.videoTracks[i].id == clip.trackID)
            return u"V"_s + QString::number(i + 1);
    for (qsizetype i = 0; i < project.audioTracks.size(); ++i)
        if (project.audioTracks[i].id == clip.trackID)
            return u"A"_s + QString::number(i + 1);
    return u"A1"_s;
}

QString clipLine(const Clip &clip, const Project &project) {
    return quoted(project.displayName(clip)) + u" on "_s + trackName(clip, project) + u" "_s +
           seconds(clip.start) + u"-"_s + seconds(clip.end()) + u" (id "_s + idText(clip.id) +
           u")"_s;
}

QString folderGroupLine(const QString &heading, const QList<MediaAsset> &files, int &budget) {
    // A budget at or below 0 lists no file; e.g. budget 5 with 8 files lists 5, adds ", and 3
    // more" and leaves the budget at 0.
    const qsizetype k = std::clamp<qsizetype>(budget, 0, files.size());
    QString line = heading + u": "_s + fileList(files.mid(0, k));
    // With nothing listed the comma is dropped, giving "heading: and 8 more."
    if (k < files.size())
        line += (k > 0 ? u", "_s : QString()) + u"and "_s + QString::number(files.size() - k) +
                u" more"_s;
    budget -= int(k);
    return line + u"."_s;
}

std::optional<QString> pointerSection(const MagicPointers &pointers, const QString &request,
                                      const Project &project) {
    // The labels are built once and passed to both `find` and `mentionSentence`, so a mention and
    // its sentence use the same names.
    const auto clipLabels = MagicMention::clipLabels(project);
    const auto markerLabels = MagicMention::markerLabels(project);
    const auto folderLabels = MagicMention::folderLabels(project);
    const QList<MediaAsset> media(project.assets.begin(), project.assets.end());
    const auto found = MagicMention::find(request, media, clipLabels, markerLabels, folderLabels);
    const bool hasClips = !project.clips.isEmpty();
    // Nothing at all when there are no clips and no mention was found, even if the request holds
    // times.
    if (!hasClips && found.isEmpty())
        return std::nullopt;

    QString out;
    if (hasClips) {
        out += u"Where they were in the editor when they asked:\n"_s;
        out += u"- Playhead: "_s + seconds(pointers.playhead) +
               overClips(picturesUnder(pointers.playhead, project), project) + u"\n"_s;
        QList<Clip> selected;
        // Selected ids no longer in the project are skipped, so "nothing" can be written though
        // ids were passed.
        for (const QUuid &id : pointers.selected)
            if (const Clip *clip = project.findClip(id))
                selected.append(*clip);
        out += u"- Selected: "_s;
        out += selected.isEmpty()
                   ? u"nothing"_s
                   : plural(selected.size(), u"clip"_s) + u": "_s + joinedLines(selected, project);
        out += u"\n- In/out range: "_s;
        out += pointers.range
                   ? seconds(pointers.range->first) + u" to "_s + seconds(pointers.range->second)
                   : u"none"_s;
        out += u"\n"_s;
    }

    // Repeated mentions are compared with ==, so an @ typed twice gives one sentence.
    QList<MagicMention> seen;
    QStringList sentences;
    for (const MagicMention::Found &f : found) {
        if (seen.contains(f.mention))
            continue;
        seen.append(f.mention);
        if (auto s = mentionSentence(f.mention, request, project, pointers, clipLabels,
                                     markerLabels, folderLabels))
            sentences.append(*s);
    }
    // Sorted by text, so the order does not depend on where in the request each @ was typed.
    std::sort(sentences.begin(), sentences.end(), codePointLess);
    if (!sentences.isEmpty())
        out += u"They pointed with @: "_s + sentences.join(u' ') +
               u" Act on exactly what they pointed at.\n"_s;

    const QStringList times = timeSentences(request, project);
    if (!times.isEmpty())
        out += u"Times in their request: "_s + times.join(u' ') + u"\n"_s;

    // Only when clips exist, since the playhead, selection and range lines are only written then.
    if (hasClips)
        out += u"Use the playhead, selection and range only when their words point at them "
               u"(\"here\", \"this clip\", \"these\", \"this spot\", \"from here on\", or an @). "
               u"Otherwise the request is about the whole edit, whatever happens to be "
               u"selected."_s;
    // Trimming drops the last newline of whichever part ended the section.
    return out.trimmed();
}

QString workingRules() {
    // Built once; each empty QString becomes a blank line when the list is joined.
    static const QStringList lines = {
        u"Use what's in the library (list_media) and lumo-k5's own titles, transitions, colour "
        u"and sound levels. The one thing you can add is music or sound you find online, with "
        u"download_media (see below). If what they asked for needs something else the library "
        u"doesn't have (a logo, more footage), do the best you can without it, and say what was "
        u"missing at the end."_s,
        QString(),
        u"Finding music or sound: only when they ask for it, or the edit clearly needs music and "
        u"the library has none. Search the web for tracks that are royalty-free and need no "
        u"attribution (for example CC0, or a site licence that says no credit is required), and "
        u"read the licence to make sure. Choose one that suits the footage's mood and pace. Then "
        u"download_media the direct link to the audio file (not the web page), with the page you "
        u"found it on and what the licence says, and use it like any other music. Never take "
        u"music from a place that doesn't clearly allow it. At the end, name the track, where "
        u"it's from and its licence."_s,
        QString(),
        u"Your edits go into a draft that the person sees all at once, played onto their "
        u"timeline, when you finish. So take the time to get it right; if a step goes wrong, "
        u"history undoes it."_s,
        QString(),
        u"How to work:"_s,
        u"1. get_project and list_media."_s,
        u"2. list_media says what each clip \"shows\" (seen on this computer): a quick guide to "
        u"find shots by what's in them, and search_media finds shots by what they show or what's "
        u"said in them, with times. Look at the footage with look_at_media to see what's in each "
        u"shot, then save what you saw with note_media. A clip whose list_media \"notes\" already "
        u"say what's in it needn't be looked at again unless you need an exact frame. If people "
        u"talk in it (list_media says \"speech\"), get_transcript gives what's said with times: "
        u"cut pauses, retakes and filler between sentences, keep sentences whole, and put other "
        u"shots over the talking where it helps. For captions or subtitles, use set_captions, "
        u"never add_title: it captions what's said, timed to the speech, and keeps up with every "
        u"later edit; its edit option fixes a misheard word or takes a caption out. analyze_media "
        u"finds a clip's best moments, or a song's tempo and bar starts."_s,
        u"3. Choose. Leave out shots that are blurry, dark, shaky, accidental, near-duplicates of "
        u"a better one, or screenshots. Find an order that tells something: an opening that sets "
        u"the scene, a build, the best moments, and a shot that feels like an ending. Prefer "
        u"moments where something happens, faces and expressions, and variety of framing."_s,
        u"4. Cut. Shots on V1 back to back with no gaps, using source_start and duration (or "
        u"trim_clip) to keep just the best part of each. With music: the song on A1 from 0, cut "
        u"on bar starts or beats, shorter shots where the music is busy and longer where it's "
        u"calm, end on a bar start, and turn the clips' own sound down to about -20 dB unless "
        u"someone is talking and it matters. Without music: keep the clips' sound and cut where "
        u"the action or sound makes a natural break. If most of the footage is vertical and the "
        u"timeline is empty, set_sequence to 1080 by 1920 first."_s,
        u"5. To make an edit shorter or keep people watching: open on the strongest moment, cut "
        u"the slow starts and ends of shots, drop weak or repeated shots, and close every gap "
        u"(delete_clips with ripple, or move clips)."_s,
        u"6. Speed: set_speed speeds a clip up (4 to 20 times for a timelapse) or slows it down. "
        u"Turn a sped-up clip's own sound right down (set_audio gain_db -60) unless they asked to "
        u"keep it. set_speed_ramp eases the speed within a clip: a slow-motion moment on the best "
        u"part of an action (look at the frames to find it), fast-normal-fast on travel shots, or "
        u"ramping up into a cut and down out of it on the next shot. Use ramps when asked, or "
        u"sparingly where they make the moment. set_transform's zoom pushes in on a moment or "
        u"follows the action in a screen recording (focus_x and focus_y say where to look): use "
        u"it when asked, or sparingly. For a long video like a vlog, keep what people say whole, "
        u"and use short titles to mark each part."_s,
        u"7. Finish. Colour only when they asked for it, or when the footage clearly needs it "
        u"(look at the frames): shots from different cameras or light that don't match, or shots "
        u"too dark or washed out. Then one look from list_looks, or small set_grade fixes, on "
        u"every shot so it feels like one film. Otherwise leave colour as it is, and on an "
        u"existing edit don't change colour unless they asked. set_transform reframes a shot (to "
        u"keep a subject in a vertical frame); set_title_style sets a title's font, size, colour "
        u"and place. Markers (set_marker), the in/out range, freeze frames, reversing, detaching "
        u"sound, track switches and solids only when they ask for them. Titles and text only when "
        u"they asked for them, or the kind of video needs them (a vlog's parts); most videos "
        u"don't. Fade music out over the last 2 seconds. A dissolve or dip to black only where it "
        u"helps, never on every cut."_s,
        u"8. Check a few moments with get_frame and fix what's wrong."_s,
        QString(),
        u"When you're done, write one or two short sentences for the person: what you made or "
        u"changed, and anything you couldn't do and why. Plain words, no lists, no ids."_s,
    };
    return lines.join(u'\n');
}

// The request is trimmed once here and that trimmed text is what `pointerSection` receives, as it
// expects.
QString prompt(const QString &request, const Project &project,
               const std::optional<MagicPointers> &pointers) {
    const QString asked = request.trimmed();
    const qsizetype n = nonAudioCount(project);
    QStringList paragraphs;
    paragraphs.append(
        u"You're the editor in lumo-k5, the video editor open on this computer. Use only the "
        u"lumo-k5 tools, and don't stop to ask anything: nobody can answer until you've finished. "
        u"If what they wrote isn't about the video (a question, a chat), just answer it in a "
        u"sentence or two: don't look at the media or change anything."_s);
    // An empty request gets a default aim: improve the edit when non-audio clips exist, otherwise
    // cut a short video from the library.
    if (!asked.isEmpty())
        paragraphs.append(u"What they asked for: "_s + quoted(asked));
    else if (n > 0)
        paragraphs.append(u"They didn't ask for anything in particular: make the edit on the "
                          u"timeline better, the way a skilled editor would."_s);
    else
        paragraphs.append(u"They didn't ask for anything in particular: make the best short "
                          u"video you can from the library, the way a skilled editor would cut it "
                          u"to share."_s);
    // Without pointers, or when `pointerSection` finds nothing to say, no pointer paragraph is
    // added.
    if (pointers)
        if (auto section = pointerSection(*pointers, asked, project))
            paragraphs.append(*section);
    if (n > 0) {
        // The fixed text plus two numbers fits the 512 bytes; the duration is rounded to whole
        // seconds by "%.0f".
        char buffer[512];
        std::snprintf(buffer, sizeof buffer,
                      "The timeline already has an edit (%d clips, about %.0f seconds). Work on "
                      "that edit: change it to do what they asked, and keep what already works. "
                      "Don't delete it and start again unless they asked for something new.",
                      int(n), project.duration());
        paragraphs.append(QString::fromUtf8(buffer));
    } else {
        paragraphs.append(u"The timeline is empty: build the video from the library."_s);
    }
    paragraphs.append(workingRules());
    return paragraphs.join(u"\n\n"_s);
}

} // namespace AgentPrompt
