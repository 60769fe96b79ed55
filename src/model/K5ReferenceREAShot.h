// One reviewed shot range as the local rules, the handbook and the evidence readers take it:
// a draft's segment and texts. Plain value, any thread.
#pragma once

#include "model/JsonCoding.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

struct K5REAShot {
    QUuid id;         // the draft's id
    double start = 0; // seconds from the start of the reference file
    double end = 0;
    QString title;
    QString keep;
    QString replace;
    QString prompt;
    QString draftMethod;
    std::optional<QUuid> projectShotID; // the draft's target

    bool operator==(const K5REAShot &) const = default;

    static K5REAShot fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};

inline K5REAShot K5REAShot::fromJson(const json::Reader &in) {
    K5REAShot s;
    s.id = in.uuid(QLatin1StringView("id"));
    s.start = in.number(QLatin1StringView("start"));
    s.end = in.number(QLatin1StringView("end"));
    s.title = in.string(QLatin1StringView("title"));
    s.keep = in.string(QLatin1StringView("keep"));
    s.replace = in.string(QLatin1StringView("replace"));
    s.prompt = in.string(QLatin1StringView("prompt"));
    s.draftMethod = in.string(QLatin1StringView("draftMethod"));
    s.projectShotID = in.optUuid(QLatin1StringView("projectShotID"));
    return s;
}

inline QJsonObject K5REAShot::toJson() const {
    json::Writer out;
    out.uuid(QLatin1StringView("id"), id);
    out.number(QLatin1StringView("start"), start);
    out.number(QLatin1StringView("end"), end);
    out.string(QLatin1StringView("title"), title);
    out.string(QLatin1StringView("keep"), keep);
    out.string(QLatin1StringView("replace"), replace);
    out.string(QLatin1StringView("prompt"), prompt);
    out.string(QLatin1StringView("draftMethod"), draftMethod);
    out.optUuid(QLatin1StringView("projectShotID"), projectShotID);
    return out.result();
}
