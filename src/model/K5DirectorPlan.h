// A project's one director plan: the storyboard a director drafted from a brief or a script,
// as ordered rows, each revising an existing shot (it carries that shot's id and the draft
// revision it read) or standing for a new one. Its JSON form is both the document's and the
// form the director tools exchange; `id` is the stored version, renewed at every store.
#pragma once

#include "JsonCoding.h"
#include "K5Problem.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct K5DirectorPlan {
    // An existing shot a new row may take over instead of making a new shot.
    struct SuggestedShot {
        QUuid id;
        QString title;
        QString revision; // the shot's draft revision when it was suggested

        static SuggestedShot fromJson(const json::Reader &in);
        QJsonObject toJson() const;
        friend bool operator==(const SuggestedShot &, const SuggestedShot &) = default;
    };

    struct Critique {
        QString source; // the reviewer: a model id or an agent's label
        QString text;
        QString target; // the plan revision it reviewed

        static Critique fromJson(const json::Reader &in);
        QJsonObject toJson() const;
        friend bool operator==(const Critique &, const Critique &) = default;
    };

    struct Row {
        QUuid id = QUuid::createUuid();
        QString title;
        QString prompt;
        std::optional<double> seconds;
        std::optional<QString> expectedDraft; // set: revises the shot with this id at that draft
        std::optional<SuggestedShot> suggestedShot;
        std::optional<bool> reuseSuggestedShot; // absent reads as false

        static Row fromJson(const json::Reader &in);
        QJsonObject toJson() const;
        friend bool operator==(const Row &, const Row &) = default;
    };

    // What a director returns: {"shots": [{"title", "prompt", "seconds", "slot"?}]}. Read only;
    // unlike a stored row, an item without "seconds" makes the whole reply unreadable.
    struct Draft {
        struct Item {
            std::optional<qint64> slot; // the shown row it revises, counted from 1
            QString title;
            QString prompt;
            double seconds = 0;

            static Item fromJson(const json::Reader &in);
        };
        QList<Item> shots;

        static Draft fromJson(const json::Reader &in);
    };

    // The current state of a project shot, as the refresh of an adopted plan reads it.
    struct ShotState {
        QUuid id;
        QString title;
        QString prompt;
        std::optional<double> plannedSeconds;
        QString draftRevision;
    };

    QUuid id = QUuid::createUuid();
    QUuid projectID;
    QString brief;
    QString feedback;
    QString writer;
    std::optional<QString> skillRevision;
    QList<Row> shots;
    bool applied = false;
    std::optional<QString> matchingNote;
    std::optional<Critique> critique;

    static K5DirectorPlan fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const K5DirectorPlan &, const K5DirectorPlan &) = default;

    // The check every stored, applied or accepted plan passes; the refusal otherwise.
    std::optional<K5Problem> validate() const;
    // SHA-256 (lower-case hex) of the compact, key-sorted content form: the brief (`brief` in
    // place of the plan's own when given) and each row's id, title, prompt and seconds, in
    // order. Empty when the content cannot be written (a non-finite length).
    QString revision(const std::optional<QString> &brief = std::nullopt) const;
    // An adopted plan with every row rebuilt from the shot of its id (rows whose shot is gone
    // are dropped); a plan that was only saved comes back as it is. The first of a repeated
    // shot id counts.
    K5DirectorPlan refreshed(const QList<ShotState> &shots) const;
};
