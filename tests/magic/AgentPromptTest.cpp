/*
 * Tests AgentPrompt, which turns a request, the project and where the person was pointing into the
 * text an agent starts with. The prompt is paragraphs joined by blank lines: a fixed opening, the
 * request or a default when it is blank, a timeline paragraph, the optional pointer section and
 * the working rules. pointerSection builds the where-lines from MagicPointers (playhead, selected
 * ids, in/out range) and reads times and @ mentions out of the request. It can give nullopt, as it
 * does for an empty project. Clip lines and folder lists are checked against strings built from
 * the same scene.
 */
#include "magic/AgentPrompt.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Ids appear in the prompt in upper case and without braces; this builds that form for
// comparisons.
QString promptID(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// V1: "Beach" 3-7.5; V2: "Title" 5-6; A1: "Song" 0-10.
struct PromptScene {
    Project p;
    QUuid beach, title, song;
    PromptScene() {
        // add takes a duration, so Beach runs from 3 to 3 + 4.5 = 7.5.
        beach = add(p.videoTracks[0].id, ClipKind::video, 3, 4.5, u"Beach"_s);
        title = add(p.videoTracks[1].id, ClipKind::image, 5, 1, u"Title"_s);
        song = add(p.audioTracks[0].id, ClipKind::audio, 0, 10, u"Song"_s);
    }
    // Each clip gets its own asset, named as given, so clip lines can show that name; the path is
    // unique per name.
    QUuid add(const QUuid &track, ClipKind kind, double start, double duration,
              const QString &name) {
        MediaAsset a;
        a.name = name;
        a.path = u"/m/"_s + name;
        p.assets.append(a);
        Clip c(track, kind, start, duration);
        c.assetID = a.id;
        p.clips.append(c);
        return c.id;
    }
    // clipLine takes the whole project, which also holds the clip's asset and tracks.
    QString line(const QUuid &id) const { return AgentPrompt::clipLine(*p.findClip(id), p); }
};

MediaAsset promptAsset(const QString &path) {
    MediaAsset a;
    a.path = path;
    a.name = path.section(u'/', -1);
    return a;
}

// One root folder holding `direct` files straight in it and `inSub` files in its B-roll
// sub-folder. Direct names are zero-padded to two digits, so name order matches index order: d00
// to d60 for 61 files.
Project promptLibrary(int direct, int inSub) {
    Project p;
    MediaFolder root;
    root.path = u"/lib/Shoot"_s;
    p.folders = SharedList<MediaFolder>{root};
    for (int i = 0; i < direct; ++i)
        p.assets.append(promptAsset(u"/lib/Shoot/d%1.mov"_s.arg(i, 2, 10, QChar(u'0'))));
    for (int i = 0; i < inSub; ++i)
        p.assets.append(promptAsset(u"/lib/Shoot/B-roll/s%1.mov"_s.arg(i)));
    return p;
}

// The exact opening paragraph every prompt starts with.
const QString promptOpening =
    u"You're the editor in lumo-k5, the video editor open on this computer. Use only the lumo-k5 "
    u"tools, and don't stop to ask anything: nobody can answer until you've finished. If what "
    u"they wrote isn't about the video (a question, a chat), just answer it in a sentence or "
    u"two: don't look at the media or change anything."_s;

} // namespace

TEST(AgentPrompt, EmptyProjectAndRequestGiveFourParagraphs) {
    // A null request and an all-whitespace one both count as blank and get the default paragraph.
    for (const QString &request : {QString(), u"  \n\t "_s}) {
        // Empty project and empty pointers: the timeline-empty paragraph and no pointer section,
        // so four paragraphs in all.
        const QString prompt = AgentPrompt::prompt(request, Project(), MagicPointers{});
        EXPECT_EQ(prompt, promptOpening + u"\n\n"_s +
                              u"They didn't ask for anything in particular: make the best short "
                              u"video you can from the library, the way a skilled editor would "
                              u"cut it to share.\n\n"_s +
                              u"The timeline is empty: build the video from the library.\n\n"_s +
                              AgentPrompt::workingRules());
    }
    // The rules split into 17 lines, with blank lines at indices 1, 3, 5 and 15 separating blocks;
    // index 6 heads the numbered steps and index 14 is step 8.
    const QStringList rules = AgentPrompt::workingRules().split(u'\n');
    ASSERT_EQ(rules.size(), 17);
    for (int empty : {1, 3, 5, 15})
        EXPECT_TRUE(rules[empty].isEmpty()) << empty;
    EXPECT_EQ(rules[6], u"How to work:"_s);
    EXPECT_EQ(rules[14], u"8. Check a few moments with get_frame and fix what's wrong."_s);
    EXPECT_TRUE(rules[8].contains(u"(seen on this computer)"_s));
}

TEST(AgentPrompt, TimelineParagraphsCountPicturesOnly) {
    const PromptScene s;
    // The request is trimmed before it is quoted. The clip count covers only the two picture
    // clips, Beach and Title; the song is not counted.
    const QString prompt = AgentPrompt::prompt(u" tighten it "_s, s.p, std::nullopt);
    const QStringList paragraphs = prompt.split(u"\n\n"_s);
    EXPECT_EQ(paragraphs[1], u"What they asked for: \"tighten it\""_s);
    EXPECT_EQ(paragraphs[2],
              u"The timeline already has an edit (2 clips, about 10 seconds). Work on that edit: "
              u"change it to do what they asked, and keep what already works. Don't delete it and "
              u"start again unless they asked for something new."_s);

    // Only sound on the timeline counts as empty, yet its clips give the where lines.
    Project sound;
    Clip c(sound.audioTracks[0].id, ClipKind::audio, 0, 4);
    sound.clips.append(c);
    const QString soundOnly = AgentPrompt::prompt(QString(), sound, MagicPointers{1, {}, {}});
    EXPECT_TRUE(soundOnly.contains(u"make the best short video"_s));
    EXPECT_TRUE(soundOnly.contains(u"The timeline is empty"_s));
    // The playhead is written with two decimals (1 becomes 1.00s), and with no picture under it
    // the line ends there.
    EXPECT_TRUE(soundOnly.contains(u"- Playhead: 1.00s\n"_s));
}

TEST(AgentPrompt, PointerSectionGolden) {
    const PromptScene s;
    // The selection holds one id that is not in the project; the Selected line lists only the two
    // that resolve.
    const MagicPointers pointers{5, {s.beach, QUuid::createUuid(), s.song}, std::pair(1.0, 2.0)};
    // The @playhead in the request adds the paragraph about pointing with @.
    const auto section = AgentPrompt::pointerSection(pointers, u"trim @playhead"_s, s.p);
    ASSERT_TRUE(section);
    // At 5 s both Title (5 to 6) and Beach (3 to 7.5) are under the playhead, and the line lists
    // Title first.
    EXPECT_EQ(*section,
              u"Where they were in the editor when they asked:\n- Playhead: 5.00s, over "_s +
                  s.line(s.title) + u"; "_s + s.line(s.beach) + u"\n- Selected: 2 clips: "_s +
                  s.line(s.beach) + u"; "_s + s.line(s.song) +
                  u"\n- In/out range: 1.00s to 2.00s\nThey pointed with @: @playhead means the "
                  u"playhead above. Act on exactly what they pointed at.\nUse the playhead, "
                  u"selection and range only when their words point at them (\"here\", \"this "
                  u"clip\", \"these\", \"this spot\", \"from here on\", or an @). Otherwise the "
                  u"request is about the whole edit, whatever happens to be selected."_s);
    EXPECT_EQ(s.line(s.beach), u"\"Beach\" on V1 3.00s-7.50s (id "_s + promptID(s.beach) + u")"_s);
    // section(' ', 2, 2) picks the third space-separated word, the track label, so the song is on
    // A1.
    EXPECT_EQ(s.line(s.song).section(u' ', 2, 2), u"A1"_s);
}

TEST(AgentPrompt, PointerSectionCases) {
    const PromptScene s;
    QString clipName;
    // Takes the name MagicMention gives the Beach clip, so the @clip mention below resolves to
    // that clip.
    for (const auto &label : MagicMention::clipLabels(s.p))
        if (label.id == s.beach)
            clipName = label.name;
    // Each row is a request with pointers, plus texts the section must contain and texts it must
    // not. A playhead at 7.50 is not over Beach (3 to 7.5) but one at 3.00 is, so a clip's range
    // includes its start and excludes its end. "0:05 and 0:06" is read as a span and lists the
    // clips it crosses without the place-or-length hedge, a lone "0:04" gets that hedge, and "10
    // seconds" gives no times line.
    const struct {
        QString request;
        MagicPointers pointers;
        QStringList has;
        QStringList hasNot;
    } rows[] = {
        {u"fix it"_s, {7.5, {}, {}}, {u"- Playhead: 7.50s\n"_s}, {u"They pointed"_s}},
        {u"fix it"_s, {3, {}, {}}, {u"- Playhead: 3.00s, over "_s + s.line(s.beach) + u"\n"_s}, {}},
        {u"use @selected"_s,
         {0, {}, {}},
         {u"- Selected: nothing\n"_s, u"- In/out range: none\n"_s,
          u"@selected: nothing was selected, so do the best you can from the rest of what they "
          u"said."_s},
         {}},
        {u"cut @in-out"_s,
         {0, {}, {}},
         {u"@in-out: no in/out range was set, so do the best you can"_s},
         {}},
        {u"between 0:05 and 0:06 find a better clip"_s,
         {0, {}, {}},
         {u"Times in their request: \""_s, u"\" is 5.00s to 6.00s on the timeline, over "_s +
                                               s.line(s.beach) + u"; "_s + s.line(s.title) +
                                               u".\n"_s},
         {u"if it's a place"_s}},
        {u"make it 10 seconds"_s, {0, {}, {}}, {}, {u"Times in their request"_s}},
        {u"cut at 0:04"_s,
         {0, {}, {}},
         {u"Times in their request: \"0:04\" is 4.00s (if it's a place on the timeline, over "_s +
          s.line(s.beach) + u"; it may be a length instead).\n"_s},
         {}},
        {u"@playhead and @clip:"_s + clipName + u" and @clip:"_s + clipName,
         {0, {}, {}},
         {u"They pointed with @: @clip:"_s + clipName +
          u" means exactly one clip on the timeline: "_s + s.line(s.beach) +
          u". @playhead means the playhead above. Act on"_s},
         {}},
    };
    // @selected with nothing selected and @in-out with no range each get a line telling the agent
    // to do its best without them.
    for (const auto &row : rows) {
        const auto section = AgentPrompt::pointerSection(row.pointers, row.request, s.p);
        ASSERT_TRUE(section) << row.request.toStdString();
        for (const QString &text : row.has)
            EXPECT_TRUE(section->contains(text))
                << row.request.toStdString() << "\nmissing: " << text.toStdString()
                << "\nin: " << section->toStdString();
        for (const QString &text : row.hasNot)
            EXPECT_FALSE(section->contains(text))
                << row.request.toStdString() << "\nhas: " << text.toStdString();
    }
    // An empty project with the playhead at 0 and nothing selected gives no section, even when the
    // request contains a time.
    EXPECT_EQ(AgentPrompt::pointerSection({0, {}, {}}, u"at 0:05"_s, Project()), std::nullopt);
}

TEST(AgentPrompt, FolderMentions) {
    {
        // Sixty-one files in one group: sixty listed, one counted.
        const Project p = promptLibrary(61, 0);
        // Empty pointers, so the section comes from the @folder mention alone.
        const auto section = AgentPrompt::pointerSection({}, u"use @folder:Shoot"_s, p);
        ASSERT_TRUE(section);
        EXPECT_TRUE(section->startsWith(
            u"They pointed with @: @folder:Shoot means the 61 library files in the Media folder "
            u"\"Shoot\" and the folders inside it (list_media gives each file's folder). "
            u"Directly in \"Shoot\": d00.mov (asset_id "_s +
            promptID(p.assets[0].id) + u"), "_s))
            << section->toStdString();
        // d59 is the last name listed; after it come the count of the rest and the instruction to
        // use every file.
        EXPECT_TRUE(section->contains(u"d59.mov (asset_id "_s + promptID(p.assets[59].id) +
                                      u"), and 1 more. Use all of them"_s));
        EXPECT_FALSE(section->contains(u"d60.mov"_s));
    }
    {
        const Project p = promptLibrary(1, 2);
        const auto all = AgentPrompt::pointerSection({}, u"use @folder:Shoot"_s, p);
        ASSERT_TRUE(all);
        // Direct files come before each sub-folder group, and sub-folder groups are named with " /
        // " between folder levels.
        const qsizetype direct = all->indexOf(u"Directly in \"Shoot\": d00.mov"_s);
        const qsizetype sub = all->indexOf(u"In \"Shoot / B-roll\": s0.mov"_s);
        EXPECT_GE(direct, 0) << all->toStdString();
        EXPECT_GT(sub, direct) << all->toStdString();

        // The :only suffix limits the mention to the direct file and states how many sub-folder
        // files to leave out.
        const auto only = AgentPrompt::pointerSection({}, u"use @folder:Shoot:only"_s, p);
        ASSERT_TRUE(only);
        EXPECT_TRUE(only->contains(
            u"@folder:Shoot:only means ONLY the 1 library file directly in the Media folder "
            u"\"Shoot\": d00.mov (asset_id "_s +
            promptID(p.assets[0].id) +
            u"). That leaves out the folders inside it, so don't use any of the 2 files in its "
            u"sub-folders. \"All\" in their request means all of these files"_s))
            << only->toStdString();
    }
    // budget is how many names may still be listed; at 0 every asset goes into the "and N more"
    // count, here all 5.
    int budget = 0;
    EXPECT_EQ(AgentPrompt::folderGroupLine(u"In \"X\""_s,
                                           {promptAsset(u"/a"_s), promptAsset(u"/b"_s),
                                            promptAsset(u"/c"_s), promptAsset(u"/d"_s),
                                            promptAsset(u"/e"_s)},
                                           budget),
              u"In \"X\": and 5 more."_s);
}
