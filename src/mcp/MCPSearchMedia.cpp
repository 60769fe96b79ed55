/*
 * Answers search_media by walking the library once and keeping each item that passes every filter
 * given. Under `shows`, each search word must appear in the item's name or its scene tags; under
 * `said`, the phrase must be found in its transcript. The tool body builds the two lookups from
 * the tab's media store and the shared scene tag store, then hands them to the pure search, whose
 * answer object goes back as JSON text. Items whose tags or transcripts aren't made yet are
 * counted into a note rather than failing the call.
 */
#include "mcp/MCPSearchMedia.h"

#include "editor/EditorModel.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolBodies.h"
#include "mcp/MCPToolError.h"
#include "media/MediaStore.h"
#include "media/SceneTagStore.h"
#include "platform/TextTrim.h"

#include <QJsonArray>

namespace MCPTools {

namespace {

// Splits the already lowercased query on spaces, dropping empty pieces and a fixed set of small
// words, so "a dog on the beach" gives ["dog", "beach"]. A query made only of those small words
// gives an empty list, which turns the shows filter off altogether.
QStringList searchWords(const QString &shows) {
    static const QStringList stopWords{
        QStringLiteral("a"),  QStringLiteral("an"), QStringLiteral("the"), QStringLiteral("of"),
        QStringLiteral("in"), QStringLiteral("on"), QStringLiteral("at"),  QStringLiteral("with")};
    QStringList words;
    for (const QString &piece : shows.split(u' ', Qt::SkipEmptyParts))
        if (!stopWords.contains(piece))
            words.append(piece);
    return words;
}

// At most `limit` leading times, each passed through decimal(); a shorter list is taken whole, so
// 3 times under a limit of 8 give all 3.
QJsonArray firstTimes(const QList<double> &times, qsizetype limit) {
    QJsonArray out;
    for (qsizetype i = 0; i < std::min(limit, times.size()); ++i)
        out.append(decimal(times[i]));
    return out;
}

} // namespace

QJsonObject searchMedia(const QString &showsText, const QString &saidText,
                        const QList<MediaAsset> &library, const MediaSearchSources &sources) {
    // Shows is lowercased to compare with the lowercased names; said keeps its case for the
    // transcript's own search.
    const QString shows = trimmedSpacesAndTabs(showsText).toLower();
    const QString said = trimmedSpacesAndTabs(saidText);
    if (shows.isEmpty() && said.isEmpty())
        throw MCPToolError{QStringLiteral("Give shows and/or said.")};
    // Counted only while the matching filter is on: unseen for non-audio items without tags,
    // unheard for non-image items without a transcript.
    const QStringList words = searchWords(shows);
    int unseen = 0, unheard = 0;
    QJsonArray found;
    for (const MediaAsset &asset : library) {
        QJsonObject item{{QStringLiteral("asset_id"), uuidText(asset.id)},
                         {QStringLiteral("name"), asset.name}};
        // With no search words the shows test is skipped, so every item passes it; shows of "the"
        // alone with said empty returns the whole library.
        if (!words.isEmpty()) {
            const std::optional<SceneTags> tags =
                sources.tags ? sources.tags(asset) : std::optional<SceneTags>();
            // Audio has nothing to look at, so it never counts as unseen, though it can still
            // match by name.
            if (!tags && asset.kind != MediaKind::audio)
                ++unseen;
            const QString name = asset.name.toLower();
            // Every word must match somewhere: "dog beach" keeps an item whose name has "dog" and
            // whose tags have "beach".
            const bool all = std::all_of(words.begin(), words.end(), [&](const QString &w) {
                return name.contains(w) || (tags && tags->matches(w, false));
            });
            if (!all)
                continue;
            QJsonArray matched;
            // An item that matched only by name, or has no tags, gets no "shows" key; each
            // matching tag lists at most its first 8 times.
            if (tags)
                for (const QString &w : words)
                    for (const SceneTags::Tag &tag : tags->times(w))
                        matched.append(
                            QJsonObject{{QStringLiteral("tag"), tag.name},
                                        {QStringLiteral("times"), firstTimes(tag.times, 8)}});
            if (!matched.isEmpty())
                item.insert(QStringLiteral("shows"), matched);
        }
        if (!said.isEmpty()) {
            // Images are dropped whenever said is given, even after passing the shows test,
            // because the continue skips the append below.
            if (asset.kind == MediaKind::image)
                continue;
            const std::optional<Transcript> transcript =
                sources.transcript ? sources.transcript(asset) : std::optional<Transcript>();
            // Without a transcript the item is counted as unheard and left out of the results.
            if (!transcript) {
                ++unheard;
                continue;
            }
            const QList<Transcript::Place> places = transcript->find(said);
            if (places.isEmpty())
                continue;
            QJsonArray spoken;
            // At most the first 10 places are listed per item.
            for (qsizetype i = 0; i < std::min<qsizetype>(10, places.size()); ++i)
                spoken.append(QJsonObject{{QStringLiteral("start"), decimal(places[i].start)},
                                          {QStringLiteral("end"), decimal(places[i].end)},
                                          {QStringLiteral("words"), places[i].context}});
            item.insert(QStringLiteral("said"), spoken);
        }
        found.append(item);
    }
    QJsonObject answer{
        {QStringLiteral("found"), found},
        {QStringLiteral("times"), QStringLiteral("Seconds in each file, like source_start.")}};
    QStringList parts;
    // With one unseen and two unheard the note reads "1 item hasn't been looked through yet; 2
    // haven't been heard yet (get_transcript hears one now).".
    if (unseen > 0)
        parts.append(
            QString::number(unseen) +
            (unseen == 1 ? QStringLiteral(" item hasn't") : QStringLiteral(" items haven't")) +
            QStringLiteral(" been looked through yet"));
    if (unheard > 0)
        parts.append(QString::number(unheard) +
                     QStringLiteral(" haven't been heard yet (get_transcript hears one now)"));
    if (!parts.isEmpty())
        answer.insert(QStringLiteral("note"), parts.join(QStringLiteral("; ")) + u'.');
    return answer;
}

void searchMediaTool(const ToolCall &c, const Done &done) {
    // The assets are copied into a list so the search works on a fixed snapshot of the library.
    const Project project = currentProject(c.model, c.draft.get());
    MediaStore &media = c.model->media();
    MediaSearchSources sources;
    // Both lookups capture the media store by reference, which holds because they are used only
    // inside the synchronous search call below. An asset without a tag URL has no tags.
    sources.tags = [&media](const MediaAsset &asset) -> std::optional<SceneTags> {
        const QUrl url = media.tagURLs.value(asset.id);
        if (url.isEmpty())
            return std::nullopt;
        return SceneTagStore::shared().tagsFor(url);
    };
    sources.transcript = [&media](const MediaAsset &asset) -> std::optional<Transcript> {
        // The stored transcript JSON is parsed afresh on each lookup.
        if (const auto json = media.transcript(asset.id))
            return Transcript::fromJson(*json);
        return std::nullopt;
    };
    const QList<MediaAsset> library(project.assets.begin(), project.assets.end());
    // A missing or non-string shows or said reads as empty; when both are empty the search throws
    // its refusal.
    answer(done,
           jsonText(searchMedia(string(QStringLiteral("shows"), c.arguments).value_or(QString()),
                                string(QStringLiteral("said"), c.arguments).value_or(QString()),
                                library, sources)));
}

} // namespace MCPTools
