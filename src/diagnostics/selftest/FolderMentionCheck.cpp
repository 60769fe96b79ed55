/*
 * Runs the MENTION FOLDER check entirely in memory. It builds a project of four placeholder movies
 * under two library roots, derives the folder labels, and probes each stage of "@folder:" handling
 * in turn: the names offered, what a mention resolves to and which files it covers, the request
 * spelled out in words, the context an agent prompt receives, which phrases ask for direct files
 * only, how the local reader narrows kept media, and the ":only" suffix. Each stage yields one
 * flag. The check passes only when all nine flags hold, and the report lists every flag so a
 * failure shows which stage broke.
 */
#include "diagnostics/selftest/FolderMentionCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "magic/AgentPrompt.h"
#include "magic/LocalBrain.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

using Label = MagicMention::FolderLabel;

// The prompt context is searched for ids in this form, without braces and in upper case.
QString folderIDText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Converting to a set makes the comparison ignore order and duplicates.
QSet<QUuid> folderIDSet(const QList<QUuid> &ids) { return QSet<QUuid>(ids.begin(), ids.end()); }

// Requires exactly one mention, equal to the folder mention for `path` with the given only-flag.
bool isOneFolderMention(const QList<MagicMention::Found> &found, const QString &path, bool only) {
    return found.size() == 1 && found.first().mention == MagicMention::folder(path, only);
}

} // namespace

namespace SelfTest {

FolderProject folderProject() {
    FolderProject f;
    // Where each file sits in the folder tree comes only from its path. b is one level below a,
    // inside Drone/Day 2, and d sits in a second Drone folder under the other root.
    const MediaAsset a = stubAsset(u"/tmp/fw-shoot/Drone/a.mov"_s),
                     b = stubAsset(u"/tmp/fw-shoot/Drone/Day 2/b.mov"_s),
                     c = stubAsset(u"/tmp/fw-shoot/c.mov"_s),
                     d = stubAsset(u"/tmp/fw-other/Drone/d.mov"_s);
    f.project.assets = SharedList<MediaAsset>{a, b, c, d};
    MediaFolder shoot, other;
    shoot.path = u"/tmp/fw-shoot"_s;
    other.path = u"/tmp/fw-other"_s;
    f.project.folders = SharedList<MediaFolder>{shoot, other};
    f.a = a.id;
    f.b = b.id;
    f.c = c.id;
    f.d = d.id;
    return f;
}

const QList<DirectOnlyRow> &directOnlyRows() {
    // Built once on first call. The first five phrases ask for direct files only; the last two do
    // not, and one of them differs from the first only in saying "all the clips".
    static const QList<DirectOnlyRow> rows{
        {u"@folder:footage use only the clips directly in this folder and make a 10s clip"_s, true},
        {u"@folder:footage just this folder, not the subfolders"_s, true},
        {u"use @folder:footage but not the sub-folders"_s, true},
        {u"@folder:footage top level only"_s, true},
        {u"@folder:footage, not the folders inside it"_s, true},
        {u"@folder:footage use all the clips in this folder and make 10s clip"_s, false},
        {u"make a promo from @folder:footage"_s, false},
    };
    return rows;
}

CheckLine folderMentionCheck() {
    const FolderProject f = folderProject();
    const Project &p = f.project;
    const QList<MediaAsset> media(p.assets.begin(), p.assets.end());
    const QList<Label> labels = MagicMention::folderLabels(p);
    // These lambdas bind the fixture's media and labels, so each stage below passes only the
    // request text.
    const auto find = [&](const QString &text) {
        return MagicMention::find(text, media, {}, {}, labels);
    };
    const auto spelled = [&](const QString &text) {
        return MagicMention::spelledOut(text, media, {}, {}, labels);
    };
    const auto context = [&](const QString &request) {
        return AgentPrompt::pointerSection(MagicPointers{0.0, {}, std::nullopt}, request, p)
            .value_or(QString());
    };
    const std::optional<Label> drone = droneFolder(labels), shoot = shootFolder(labels),
                               day = dayTwoFolder(labels);

    QStringList names;
    for (const Label &l : labels)
        names.append(l.name);
    // Sorting only fixes the order shown in the report. The expected set is compared order-free:
    // each Drone folder carries its root's name, while the nested Day 2 folder is offered by its
    // own name alone.
    std::sort(names.begin(), names.end());
    const bool namesOK = QSet<QString>(names.begin(), names.end()) ==
                         QSet<QString>{u"fw-shoot"_s, u"fw-shoot / Drone"_s, u"Day 2"_s,
                                       u"fw-other"_s, u"fw-other / Drone"_s};

    // The Drone mention must take both a and b, so subfolder files count. The lowercase "day 2"
    // must still resolve to the Day 2 folder.
    const bool findOK =
        isOneFolderMention(find(u"cut a promo from @folder:fw-shoot / Drone please"_s),
                           u"/tmp/fw-shoot/Drone"_s, false) &&
        drone && folderIDSet(drone->files) == QSet<QUuid>{f.a, f.b} &&
        isOneFolderMention(find(u"use @folder:day 2"_s), u"/tmp/fw-shoot/Drone/Day 2"_s, false);

    const bool plain = spelled(u"use @folder:Day 2 now"_s) ==
                       u"use the files in the folder fw-shoot / Drone / Day 2 (b.mov) now"_s;

    const QString droneContext = context(u"use @folder:fw-shoot / Drone"_s);
    // Both Drone folders share a short name, so d's absence shows the mention was not matched by
    // name alone; c's absence shows the parent folder's own file is left out.
    const bool told =
        droneContext.contains(folderIDText(f.a)) && droneContext.contains(folderIDText(f.b)) &&
        !droneContext.contains(folderIDText(f.c)) && !droneContext.contains(folderIDText(f.d));
    const bool laidOut = droneContext.contains(u"Directly in \"fw-shoot / Drone\": a.mov"_s) &&
                         droneContext.contains(u"In \"fw-shoot / Drone / Day 2\": b.mov"_s);

    // Each row's phrase must be classified as its row says. Then "only, no subfolders" on fw-shoot
    // must yield exactly c, and the plain mention must yield a, b and c.
    bool only =
        std::all_of(directOnlyRows().begin(), directOnlyRows().end(), [](const DirectOnlyRow &row) {
            return Label::asksDirectOnly(row.request) == row.directOnly;
        });
    only = only && shoot &&
           shoot->filesFor(u"use @folder:fw-shoot only, no subfolders"_s, false) ==
               QList<QUuid>{f.c} &&
           folderIDSet(shoot->filesFor(u"use @folder:fw-shoot"_s, false)) ==
               QSet<QUuid>{f.a, f.b, f.c};

    const MediaAsset c = *p.asset(f.c), d = *p.asset(f.d);
    LocalRecipe first, second, third;
    // The first and third phrases ask for media directly in the folder and must narrow keepOnly to
    // c, the third even though d is also offered. The second asks to add another file and must
    // leave keepOnly empty.
    LocalBrain::applyMediaAction(
        first, {c}, u"unchanged"_s,
        u"use all the media directly in this folder and cut to 12s video"_s, {f.c}, true, true);
    LocalBrain::applyMediaAction(second, {c}, u"unchanged"_s,
                                 u"use all the media and add @c.mov too"_s, {f.c}, true, false);
    LocalBrain::applyMediaAction(third, {c, d}, u"only"_s,
                                 u"use all the footage in just this folder"_s, {f.c}, false, true);
    const bool local = first.keepOnly == QSet<QUuid>{f.c} && second.keepOnly.isEmpty() &&
                       third.keepOnly == QSet<QUuid>{f.c};

    const QString justContext =
        context(u"use all the media in just this folder @folder:fw-shoot and make 10s video"_s);
    // The direct-only context must name c alone and still report the 2 files (a and b) left in the
    // sub-folders.
    const bool just = justContext.contains(u"ONLY the 1 library file"_s) &&
                      justContext.contains(folderIDText(f.c)) &&
                      !justContext.contains(folderIDText(f.a)) &&
                      !justContext.contains(folderIDText(f.b)) &&
                      justContext.contains(u"2 files in its sub-folders"_s);

    const QList<MagicMention::Found> suffixed = find(u"cut from @folder:fw-shoot:only now"_s);
    const QString onlyContext = context(u"make a cut from @folder:fw-shoot:only"_s);
    const QList<MagicMention::Found> dayOnly = find(u"@folder:Day 2:only"_s);
    // The length 21 is all of "@folder:fw-shoot:only" (8 + 8 + 5 characters), so the suffix counts
    // as part of the mention. fw-shoot must offer the only choice and Day 2 must not, yet "Day
    // 2:only" must still resolve to Day 2 with only off.
    const bool suffix =
        isOneFolderMention(suffixed, u"/tmp/fw-shoot"_s, true) && suffixed.first().length == 21 &&
        onlyContext.contains(u"ONLY the 1 library file"_s) &&
        !onlyContext.contains(folderIDText(f.a)) &&
        spelled(u"use @folder:fw-shoot:only"_s) ==
            u"use the files directly in the folder fw-shoot (c.mov)"_s &&
        shoot && shoot->offersOnly() && day && !day->offersOnly() && !dayOnly.isEmpty() &&
        dayOnly.first().mention == MagicMention::folder(u"/tmp/fw-shoot/Drone/Day 2"_s, false);

    QStringList quoted;
    // Names are quoted because several contain spaces and " / ".
    for (const QString &name : names)
        quoted.append(u"\""_s + name + u"\""_s);
    const bool passed =
        namesOK && findOK && plain && told && laidOut && only && local && just && suffix;
    return {passed,
            u"MENTION FOLDER "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" names="_s +
                ReportText::flag(namesOK) + u" "_s + ReportText::list(quoted) + u" find="_s +
                ReportText::flag(findOK) + u" plain="_s + ReportText::flag(plain) + u" told="_s +
                ReportText::flag(told) + u" laidOut="_s + ReportText::flag(laidOut) + u" only="_s +
                ReportText::flag(only) + u" local="_s + ReportText::flag(local) + u" just="_s +
                ReportText::flag(just) + u" suffix="_s + ReportText::flag(suffix)};
}

} // namespace SelfTest
