// The library's search: how the typed text splits into words and quoted phrases, which assets
// are looked at, which match (names, scene tags, spoken words), where a result lives and what
// the panel says when nothing matches. Pure functions over values; the panel calls them on the
// main thread on every update, nothing is indexed between calls.
#pragma once

#include "media/MediaLibrary.h"
#include "media/SceneTags.h"
#include "media/Transcript.h"
#include "model/MediaAsset.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct LibraryQuery {
    QString query;       // trimmed of spaces and tabs, line breaks kept
    QStringList phrases; // quoted parts, trimmed, empty ones dropped
    QString rest;        // the text with every quoted part cut out, trimmed
    QStringList words;   // `rest` lower-cased, split at spaces

    bool searching() const { return !query.isEmpty(); }
    static LibraryQuery parse(const QString &search);
};

// Trims Unicode space separators and tabs from both ends; line breaks stay.
QString trimLibrarySpace(const QString &text);

// How the search reaches an asset's scene tags and transcript: either may give none. The
// pointers need only live until filtered() returns.
struct LibrarySources {
    std::function<const SceneTags *(const MediaAsset &)> tags;
    std::function<const Transcript *(const MediaAsset &)> transcript;
};

struct LibraryResult {
    MediaAsset asset;
    std::optional<Transcript::Snippet> snippet;
    std::optional<QString> place;
};

// The assets the search looks at, in project order: loose ones (top level) or those directly in
// the folder when not searching; all of them (top level) or those at or below the folder when
// searching.
QList<MediaAsset> libraryCandidates(const MediaTree &tree, const QList<MediaAsset> &assets,
                                    const std::optional<QString> &folder, bool searching);

// The candidates that match, in the same order, each with its snippet and place.
QList<LibraryResult> filtered(const QList<MediaAsset> &candidates, const LibraryQuery &query,
                              const LibrarySources &sources, const MediaTree &tree,
                              const std::optional<QString> &folder);

// While searching, the display path of the asset's folder when that is not the browsed one.
std::optional<QString> libraryPlace(const MediaAsset &asset, bool searching, const MediaTree &tree,
                                    const std::optional<QString> &folder);

// "Nothing says …" for a text with a straight quote, else "No media matches “…”".
QString libraryNoResultsText(const QString &search);
// The search field counts as quoting with a straight or a left curly double quote.
bool libraryQuoting(const QString &search);
