// What a project that arrived as a handoff package carries beside its media: the derived
// sounds per asset, the received takes with their inputs, the font files, and the transcripts.
// In the document file its paths are relative to the document's folder; in memory, once the
// document is opened, they are absolute (K5Handoff::resolveArchivePaths). Plain values.
#pragma once

#include "JsonCoding.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

struct K5PortableArchive {
    // The prepared audio files of one media asset; `voice` and `rest` come as a pair.
    struct Sound {
        std::optional<QString> reversed;
        std::optional<QString> voice;
        std::optional<QString> rest;

        static Sound fromJson(const json::Reader &in);
        QJsonObject toJson() const;
        friend bool operator==(const Sound &, const Sound &) = default;
    };

    // One input file of a take's generation request.
    struct Reference {
        QString role;
        QString path;
        QString checksum; // 64 lower-case hexadecimal digits

        static Reference fromJson(const json::Reader &in);
        QJsonObject toJson() const;
        friend bool operator==(const Reference &, const Reference &) = default;
    };

    // One received take of a shot, carried as a file.
    struct Take {
        QUuid id;
        QUuid shotID;
        QString path;
        QString checksum; // 64 lower-case hexadecimal digits
        QString label;
        double created = 0; // seconds since 2001-01-01 00:00:00 UTC
        std::optional<QList<Reference>> references;

        static Take fromJson(const json::Reader &in);
        QJsonObject toJson() const;
        friend bool operator==(const Take &, const Take &) = default;
    };

    QMap<QUuid, QJsonObject> transcripts; // by media asset id
    QMap<QUuid, Sound> sounds;            // by media asset id
    QList<Take> takes;                    // in insertion order
    std::optional<QStringList> fontFiles;

    // Maps are read from arrays alternating id and value, in any pair order, or from an object
    // keyed by id text; they are written as alternating arrays.
    static K5PortableArchive fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const K5PortableArchive &, const K5PortableArchive &) = default;

    const Sound *sound(const QUuid &assetID) const;
    std::optional<QJsonObject> transcript(const QUuid &assetID) const;
    // The takes recorded for a shot, in archive order.
    QList<Take> takesOf(const QUuid &shotID) const;
};
