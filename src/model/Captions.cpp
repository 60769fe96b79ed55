/*
 * Reads and writes caption styles, tracks and fixes as JSON, and derives the text and an identity
 * string from a caption block's words. Style fields missing from the JSON keep the values of a
 * fresh CaptionStyle, while track and fix fields are read without a fallback.
 */
#include "Captions.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

CaptionStyle CaptionStyle::fromJson(const json::Reader &in) {
    CaptionStyle s;
    s.size = in.numberOr("size"_L1, s.size);
    s.y = in.numberOr("y"_L1, s.y);
    s.highlight = in.boolOr("highlight"_L1, s.highlight);
    if (auto o = in.optObject("textColor"_L1))
        s.textColor = RGBA::fromJson(*o);
    if (auto o = in.optObject("highlightColor"_L1))
        s.highlightColor = RGBA::fromJson(*o);
    s.outline = in.boolOr("outline"_L1, s.outline);
    if (auto o = in.optObject("outlineColor"_L1))
        s.outlineColor = RGBA::fromJson(*o);
    return s;
}

QJsonObject CaptionStyle::toJson() const {
    json::Writer out;
    out.number("size"_L1, size);
    out.number("y"_L1, y);
    out.boolean("highlight"_L1, highlight);
    out.value("textColor"_L1, textColor.toJson());
    out.value("highlightColor"_L1, highlightColor.toJson());
    out.boolean("outline"_L1, outline);
    out.value("outlineColor"_L1, outlineColor.toJson());
    return out.result();
}

CaptionTrack CaptionTrack::fromJson(const json::Reader &in) {
    return {in.boolean("hidden"_L1), CaptionStyle::fromJson(in.object("style"_L1))};
}

QJsonObject CaptionTrack::toJson() const {
    json::Writer out;
    out.boolean("hidden"_L1, hidden);
    out.value("style"_L1, style.toJson());
    return out.result();
}

CaptionFix CaptionFix::fromJson(const json::Reader &in) {
    return {in.number("start"_L1), in.string("text"_L1), in.optBool("merged"_L1)};
}

QJsonObject CaptionFix::toJson() const {
    json::Writer out;
    out.number("start"_L1, start);
    out.string("text"_L1, text);
    out.optBool("merged"_L1, merged);
    return out.result();
}

QString CaptionBlock::id() const {
    // Joins the clip's UUID text and the first word's source time in whole milliseconds,
    // truncated: a first word at 1.2345 s gives "<uuid>@1234". A block with no words uses 0.
    const qint64 ms = words.isEmpty() ? 0 : qint64(words.first().source * 1000.0);
    return json::uuidString(clipID) + u'@' + QString::number(ms);
}

QString CaptionBlock::text() const {
    QStringList parts;
    parts.reserve(words.size());
    for (const Word &w : words)
        parts.append(w.text);
    return parts.join(u' ');
}

QList<double> CaptionBlock::coveredTimes() const {
    // Each time is listed once, in first-seen order; duplicates are found by exact equality of the
    // doubles.
    QList<double> times;
    for (const Word &w : words)
        for (const double t : w.covers)
            if (!times.contains(t))
                times.append(t);
    return times;
}
