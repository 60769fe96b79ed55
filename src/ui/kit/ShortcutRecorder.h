// Records one action's new combination for the settings page: while recording, the first key
// pressed anywhere in the application (not a lone modifier) goes to the store instead of to a
// menu or a view; Escape cancels. When the combination was taken from another action, `note`
// says so for six seconds. The recorded action is the store's `recording`. Main thread only.
#pragma once

#include "ui/kit/ShortcutAction.h"

#include <QObject>
#include <QString>

class QTimer;
class ShortcutStore;

class ShortcutRecorder : public QObject {
    Q_OBJECT

  public:
    static constexpr int noteMs = 6000;

    explicit ShortcutRecorder(ShortcutStore *store = nullptr, QObject *parent = nullptr);
    ~ShortcutRecorder() override;

    // Stops any recording, then records `action`.
    void start(ShortcutAction action);
    // Safe when nothing is recording.
    void stop();
    bool isRecording() const { return m_monitoring; }

    QString note() const { return m_note; }
    // "Ctrl+K was Split at Playhead's shortcut, so Split at Playhead no longer has it."
    static QString takenNote(const KeyCombo &combo, ShortcutAction loser);

  signals:
    void noteChanged(const QString &note);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void setNote(const QString &note);

    ShortcutStore *m_store;
    QTimer *m_noteTimer;
    QString m_note;
    bool m_monitoring = false;
};
