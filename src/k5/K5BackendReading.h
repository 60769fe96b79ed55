// One reading of the member workbench's status ("/v1/workbench/status"): the GPU
// workstation's two member models, its workflow queue and whether it takes new work. Reading
// never fails: a missing or ill-typed member is absent. Freshness, labels and the count texts
// follow from a reading and the instant it is judged at.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct K5BackendReading {
    // A sample more than this far from now (either way) is stale.
    static constexpr qint64 freshSeconds = 90;

    struct Model {
        std::optional<QString> state;
        std::optional<QDateTime> observed;
        std::optional<qint64> running;
        std::optional<qint64> queued;

        static Model fromJson(const QJsonValue &value);
        // "就绪", "运行中", … for a known state sampled within 90 s of `now` in a fresh
        // reading; else "未确认".
        QString label(const QDateTime &now) const;
        bool operator==(const Model &) const = default;
    };

    std::optional<QDateTime> observed;
    Model qwen;
    Model k5;
    std::optional<qint64> running;
    std::optional<qint64> queued;
    std::optional<bool> blocking;
    std::optional<QString> message;

    static K5BackendReading fromJson(const QJsonObject &object);
    bool isFresh(const QDateTime &now) const;
    bool operator==(const K5BackendReading &) const = default;

    // An ISO 8601 UTC-referenced timestamp with or without fractional seconds; else none.
    static std::optional<QDateTime> timestamp(const QJsonValue &value);
    // A whole JSON number from 0 up to 2^63 (not a boolean, fraction, string); else none.
    static std::optional<qint64> count(const QJsonValue &value);
    // "<running> 运行 / <queued> 排队", "未知" for an absent count.
    static QString countText(const std::optional<qint64> &running,
                             const std::optional<qint64> &queued);
    // The time of day in the user's locale, seconds included, no date.
    static QString timeOfDay(const QDateTime &instant);
};
