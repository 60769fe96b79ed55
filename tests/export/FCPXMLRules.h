// The rules of the FCPXML 1.10 document type for the elements our writer uses, written down from
// the format's reference: which attributes each element declares (and requires), and the order
// its children come in. An importer refuses a whole document that breaks one, and xmllint cannot
// tell: the documents name no DTD it could load.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <limits>

namespace fcpxmlRules {

// Children that may come next in an element, `min` to `max` of them in a row.
struct Group {
    // A child whose name is any of these counts toward this group.
    QStringList names;
    int min = 0;
    // Unbounded unless a helper below narrows it.
    int max = std::numeric_limits<int>::max();
};

// children is an ordered sequence of groups: each child must match the current group or a later
// one, and groups passed over must already hold their minimum.
struct Element {
    QStringList required;
    QStringList optional;
    QList<Group> children;
    bool text = false; // character data allowed
};

// one: exactly one; optional: at most one; any: any number of children, mixing the given names
// freely.
inline Group one(const QString &name) { return {{name}, 1, 1}; }
inline Group optional(const QString &name) { return {{name}, 0, 1}; }
inline Group any(const QStringList &names) { return {names, 0, std::numeric_limits<int>::max()}; }
// One optional group per name, in the given order, so the names may each appear once but only in
// that order.
inline QList<Group> optionals(const QStringList &names) {
    QList<Group> groups;
    for (const QString &name : names)
        groups.append(optional(name));
    return groups;
}

// The table is built once, on the first call, as a function-local static; later calls return the
// same object.
inline const QHash<QString, Element> &elements() {
    static const QHash<QString, Element> table = [] {
        // Shared name lists reused by several elements below, so a change here affects every
        // element that lists them.
        const QStringList anchorItems{"audio",    "video",     "clip",       "title",    "mc-clip",
                                      "ref-clip", "sync-clip", "asset-clip", "audition", "spine"};
        const QStringList markerItems{"marker", "chapter-marker", "rating", "keyword",
                                      "analysis-marker"};
        const QStringList clipItems{"clip",     "audio",     "video",      "title",    "mc-clip",
                                    "ref-clip", "sync-clip", "asset-clip", "audition", "gap"};
        // Event children are the clip items plus the collection kinds and project.
        const QStringList eventItems = QStringList(clipItems) << "collection-folder"
                                                              << "keyword-collection"
                                                              << "smart-collection"
                                                              << "project";
        // Lists of optional groups appended in order, so conform-rate must come before timeMap and
        // every picture adjustment before every sound adjustment.
        const QList<Group> timing = optionals({"conform-rate", "timeMap"});
        const QList<Group> pictureAdjustments = optionals(
            {"adjust-crop", "adjust-corners", "adjust-conform", "adjust-transform", "adjust-blend",
             "adjust-stabilization", "adjust-rollingShutter", "adjust-360-transform",
             "adjust-reorient", "adjust-orientation", "adjust-cinematic", "adjust-colorConform"});
        const QList<Group> soundAdjustments =
            optionals({"adjust-loudness", "adjust-noiseReduction", "adjust-humReduction",
                       "adjust-EQ", "adjust-matchEQ", "adjust-volume", "adjust-panner"});
        const QStringList clipTiming{"lane", "offset", "name", "start", "enabled"};

        QHash<QString, Element> t;
        // The root requires version; import-options and resources may each appear once, then any
        // mix of events, libraries and items.
        t["fcpxml"] = {{"version"},
                       {},
                       {optional("import-options"), optional("resources"),
                        any(QStringList(eventItems) << "library"
                                                    << "event")}};
        t["resources"] = {
            {}, {}, {any({"asset", "effect", "format", "media", "locator", "object-tracker"})}};
        t["format"] = {{"id"},
                       {"name", "frameDuration", "fieldOrder", "width", "height", "paspH", "paspV",
                        "colorSpace", "projection", "stereoscopic", "heroEye"},
                       {}};
        // The first group requires at least one media-rep, so an asset with none is reported as
        // missing a child.
        t["asset"] = {{"id"},
                      {"name", "uid", "start", "duration", "hasVideo", "format", "videoSources",
                       "hasAudio", "audioSources", "audioChannels", "audioRate",
                       "customLUTOverride", "colorSpaceOverride", "projectionOverride",
                       "stereoscopicOverride"},
                      {{{"media-rep"}, 1, std::numeric_limits<int>::max()}, optional("metadata")}};
        t["media-rep"] = {{"src"},
                          {"kind", "sig", "suggestedFilename"},
                          {optional("bookmark"), optional("metadata")}};
        t["effect"] = {{"id", "uid"}, {"name", "src"}, {}};
        t["library"] = {
            {}, {"location", "colorProcessing"}, {any({"event"}), any({"smart-collection"})}};
        t["event"] = {{}, {"name", "uid"}, {any(eventItems)}};
        t["project"] = {{}, {"name", "uid", "id", "modDate"}, {one("sequence")}};
        t["sequence"] = {{"format"},
                         {"duration", "tcStart", "tcFormat", "audioLayout", "audioRate",
                          "renderFormat", "keywords"},
                         {optional("note"), one("spine"), optional("metadata")}};
        t["spine"] = {{},
                      {"lane", "offset", "name", "format"},
                      {any(QStringList(clipItems) << "transition")}};
        t["gap"] = {{},
                    {"name", "offset", "start", "duration", "enabled"},
                    {optional("note"), any(anchorItems), any(markerItems), optional("metadata")}};
        t["transition"] = {{"duration"},
                           {"name", "offset"},
                           {optional("filter-video"), optional("filter-audio"), any(markerItems),
                            optional("metadata")}};
        t["filter-video"] = {{"ref"}, {"name", "enabled"}, {any({"data"}), any({"param"})}};

        // The note comes first, then timing, picture and sound adjustments, anchored items,
        // markers and filters; an adjust-volume followed by an adjust-transform is therefore out
        // of place.
        Element assetClip{{"ref", "duration"},
                          QStringList(clipTiming) << "format"
                                                  << "tcStart"
                                                  << "tcFormat"
                                                  << "audioStart"
                                                  << "audioDuration"
                                                  << "modDate"
                                                  << "srcEnable"
                                                  << "audioRole"
                                                  << "videoRole",
                          {optional("note")}};
        assetClip.children << timing << pictureAdjustments << soundAdjustments << any(anchorItems)
                           << any(markerItems) << any({"audio-channel-source"})
                           << any({"filter-video", "filter-video-mask"}) << any({"filter-audio"})
                           << optional("metadata");
        t["asset-clip"] = assetClip;

        // A video element's params come before its timing and adjustments; it takes no sound
        // adjustments.
        Element video{{"ref", "duration"},
                      QStringList(clipTiming) << "srcID"
                                              << "role",
                      {any({"param"})}};
        video.children << timing << pictureAdjustments << any(anchorItems) << any(markerItems)
                       << any({"filter-video", "filter-video-mask"}) << optional("metadata");
        t["video"] = video;

        // The audio element has no own leading children and no picture adjustments.
        Element audio{{"ref", "duration"},
                      QStringList(clipTiming) << "srcID"
                                              << "role"
                                              << "srcCh"
                                              << "outCh",
                      {}};
        audio.children << timing << soundAdjustments << any(anchorItems) << any(markerItems)
                       << any({"filter-audio"}) << optional("metadata");
        t["audio"] = audio;

        // A title's params, text, style definitions and note come first, in that order, before the
        // shared groups.
        Element title{{"ref", "duration"},
                      QStringList(clipTiming) << "role",
                      {any({"param"}), any({"text"}), any({"text-style-def"}), optional("note")}};
        title.children << timing << pictureAdjustments << any(anchorItems) << any(markerItems)
                       << any({"filter-video", "filter-video-mask"}) << optional("metadata");
        t["title"] = title;

        // The fourth member sets text to true, so character data inside text and text-style is
        // allowed.
        t["text"] = {{},
                     {"display-style", "roll-up-height", "position", "placement", "alignment"},
                     {any({"text-style"})},
                     true};
        t["text-style"] = {{},
                           {"ref", "font", "fontSize", "fontFace", "fontColor", "bold", "italic",
                            "strokeColor", "strokeWidth", "baseline", "shadowColor", "shadowOffset",
                            "shadowBlurRadius", "kerning", "alignment", "lineSpacing", "tabStops",
                            "baselineOffset", "underline"},
                           {any({"param"})},
                           true};
        // Exactly one text-style, so an empty definition is reported as missing a child.
        t["text-style-def"] = {{"id"}, {"name"}, {one("text-style")}};
        t["param"] = {{"name"},
                      {"key", "value", "enabled"},
                      {optional("fadeIn"), optional("fadeOut"), optional("keyframeAnimation"),
                       any({"param"})}};
        // A marker declares no children, so any child element inside it is out of place.
        t["marker"] = {{"start", "value"}, {"duration", "completed", "note"}, {}};
        t["timeMap"] = {{}, {"frameSampling", "preservesPitch"}, {any({"timept"})}};
        t["timept"] = {{"time", "value"}, {"interp", "inTime", "outTime"}, {}};
        t["adjust-transform"] = {{},
                                 {"enabled", "position", "scale", "rotation", "anchor", "tracking"},
                                 {any({"param"})}};
        t["adjust-volume"] = {{}, {"amount"}, {any({"param"})}};
        return t;
    }();
    return table;
}

// Every break of the rules in a document, one line each ("video: undeclared attribute format");
// empty when it keeps them all. An element the table does not know is a break too.
inline QStringList errors(const QByteArray &document) {
    // One entry per open element; rule is null for an element missing from the table, and then its
    // children are not checked against any order.
    struct Open {
        QString name;
        const Element *rule = nullptr;
        qsizetype group = 0; // the group the last child was counted in
        int count = 0;       // children counted in it so far
    };
    QStringList found;
    QList<Open> open;
    QXmlStreamReader xml(document);
    const auto where = [&](const Open &o) { return o.name + QStringLiteral(": "); };
    // Checks groups from the current one up to, but not including, upTo; the current group counts
    // its children, skipped ones had none. An empty text-style-def closed with upTo 1 gives had 0
    // below min 1, so "missing child text-style".
    const auto closeGroups = [&](const Open &o, qsizetype upTo) {
        // Groups passed over (and the current one) must hold their minimum.
        for (qsizetype g = o.group; g < upTo && g < o.rule->children.size(); ++g) {
            const int had = g == o.group ? o.count : 0;
            if (had < o.rule->children[g].min)
                found << where(o) + QStringLiteral("missing child ") +
                             o.rule->children[g].names.join('|');
        }
    };
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = xml.name().toString();
            // Only a known parent can judge the order of its children; at the root or under an
            // unknown element this step is skipped.
            if (!open.isEmpty() && open.last().rule) {
                Open &parent = open.last();
                const QList<Group> &groups = parent.rule->children;
                qsizetype g = parent.group;
                // The search runs forward only, so a child that belongs to an earlier group than
                // the current one is reported out of place.
                while (g < groups.size() && !groups[g].names.contains(name))
                    ++g;
                // An out-of-place child leaves the parent's group and count unchanged.
                if (g == groups.size()) {
                    found << where(parent) + QStringLiteral("child %1 out of place").arg(name);
                } else {
                    closeGroups(parent, g);
                    // Moving to a new group restarts the count; staying in the same group keeps
                    // counting, so a second timeMap makes the count 2 against max 1 and gives "too
                    // many timeMap".
                    if (g != parent.group) {
                        parent.group = g;
                        parent.count = 0;
                    }
                    if (++parent.count > groups[g].max)
                        found << where(parent) + QStringLiteral("too many %1").arg(name);
                }
            }
            // The element's own rule is looked up whether or not its parent was known, so the root
            // and children of unknown elements are checked too.
            const auto it = elements().constFind(name);
            const Element *rule = it == elements().cend() ? nullptr : &*it;
            if (!rule) {
                found << name + QStringLiteral(": element not in the table");
            } else {
                // Only local names are compared, so each attribute must be listed in required or
                // optional under its plain name.
                for (const QXmlStreamAttribute &a : xml.attributes()) {
                    const QString attribute = a.name().toString();
                    if (!rule->required.contains(attribute) && !rule->optional.contains(attribute))
                        found << name + QStringLiteral(": undeclared attribute ") + attribute;
                }
                for (const QString &required : rule->required)
                    if (!xml.attributes().hasAttribute(required))
                        found << name + QStringLiteral(": missing attribute ") + required;
            }
            // Pushed even when unknown so that the matching end element pops it and the stack
            // stays in step with the document.
            open.append(Open{name, rule, 0, 0});
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty()) {
                const Open o = open.takeLast();
                // Closing up to the last group reports required children that never came after the
                // last one seen.
                if (o.rule)
                    closeGroups(o, o.rule->children.size());
            }
            break;
        case QXmlStreamReader::Characters:
            // Whitespace between elements is always allowed; other text counts only inside a known
            // element whose rule forbids it.
            if (!xml.isWhitespace() && !open.isEmpty() && open.last().rule &&
                !open.last().rule->text)
                found << where(open.last()) + QStringLiteral("text not allowed");
            break;
        default:
            break;
        }
    }
    // Reading stops at the first parse error, so rule breaks found before that point are kept
    // alongside it.
    if (xml.hasError())
        found << QStringLiteral("not well-formed: ") + xml.errorString();
    return found;
}

} // namespace fcpxmlRules
