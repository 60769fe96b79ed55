// A tab's exports, run one after another through one Exporter: each item keeps the project
// and settings it was queued with; the queue publishes the items and the running item's
// progress, estimates the time left, cancels items and clears finished ones a few seconds
// after the last export ends (never while the list is held open). Main thread only.
#pragma once

#include "export/ExportSettings.h"
#include "export/Exporter.h"
#include "media/LoudnessMeter.h"
#include "model/Project.h"
#include "platform/MainLoop.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

class MediaStore;

class ExportQueue : public QObject {
    Q_OBJECT
  public:
    enum class Status { failed, waiting, running, done, cancelled };

    struct Item {
        QUuid id;
        QString path;
        Project project; // as queued, not trimmed
        ExportSettings settings;
        Status status = Status::waiting;
        QString failure; // the exporter's message, for failed
        std::optional<LoudnessMeter::Result> reached;
        // A file at `path` is left alone; `path` becomes the file written ("name 2"…).
        bool noReplace = false;

        // The file name with its extension.
        QString name() const;
        // "−14.0 LUFS", with " (target −14)" when more than 1 LU off; none without a target or
        // a measurement.
        std::optional<QString> loudnessText() const;
        bool isFinished() const {
            return status == Status::done || status == Status::failed ||
                   status == Status::cancelled;
        }
    };

    explicit ExportQueue(MainLoop &loop = MainLoop::shared(), QObject *parent = nullptr);
    ~ExportQueue() override;

    const QList<Item> &items() const { return m_items; }
    double progress() const { return m_progress; }
    Exporter &exporter() { return m_exporter; }

    // Queues an export and starts it when nothing runs; returns the new item's id.
    QUuid enqueue(const Project &project, MediaStore &media, const ExportSettings &settings,
                  const QString &path, bool noReplace = false);
    void runNext();
    void cancel(const QUuid &id);
    void clearFinished();
    void scheduleClear();
    bool isClearScheduled() const;

    bool holdOpen() const { return m_holdOpen; }
    void setHoldOpen(bool hold);

    std::optional<Item> running() const;
    int waiting() const;
    bool hasUnfinished() const;
    // Seconds left for the running item; none at 3 % progress or less.
    std::optional<double> timeLeft() const;

  signals:
    void itemsChanged();
    void progressChanged();

  private:
    void exporterStateChanged();
    void setProgress(double progress);

    MainLoop &m_loop;
    QList<Item> m_items;
    double m_progress = 0;
    double m_startedAt = 0; // the loop's media time
    Exporter m_exporter;
    QPointer<MediaStore> m_media;
    TimerHandle m_clearTimer = 0;
    bool m_holdOpen = false;
};
