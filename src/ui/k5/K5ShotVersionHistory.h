// The collapsible list of a shot's saved draft versions under the shot's prompt: two versions
// read one above the other and an older one restored as a new draft through the tab's guarded
// restore. The section is keyed by the shot's id and keeps only its own view state (open, the
// revision being read, the two picks, the last outcome); the versions are derived from the
// live shot at every render. Main thread only.
#pragma once

#include "model/K5Shot.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class EditorModel;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// What one render shows of a shot's versions, from the view state: pure, for tests.
struct K5VersionPicks {
    QList<K5DraftVersion> versions; // never empty
    K5DraftVersion current;
    K5DraftVersion left;
    K5DraftVersion right;

    static K5VersionPicks derive(const K5Shot &shot, const std::optional<QUuid> &left,
                                 const std::optional<QUuid> &right);
};

class K5ShotVersionHistory : public QWidget {
    Q_OBJECT
  public:
    K5ShotVersionHistory(EditorModel &model, const QUuid &shot, QWidget *parent = nullptr);

    const QUuid &shotID() const { return m_shotID; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    const std::optional<QString> &reviewedRevision() const { return m_reviewedRevision; }
    const QString &message() const { return m_message; }
    const std::optional<QUuid> &left() const { return m_left; }
    const std::optional<QUuid> &right() const { return m_right; }
    void chooseLeft(const QUuid &version);
    void chooseRight(const QUuid &version);
    // "读取当前修订" and "将 v%lld 恢复为新稿".
    void reread();
    void restore();

    // "v%lld" and "计划剪入 %.2f 秒", in the C locale.
    static QString versionText(qint64 number);
    static QString plannedText(double seconds);

  private:
    std::optional<K5Shot> liveShot() const;
    void projectChanged();
    void render();

    EditorModel &m_model;
    QUuid m_shotID;
    bool m_expanded = false;
    std::optional<QString> m_reviewedRevision;
    QString m_message;
    std::optional<QUuid> m_left;
    std::optional<QUuid> m_right;
    std::optional<QUuid> m_seenCurrent;

    QToolButton *m_toggle = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_single = nullptr;
    QWidget *m_compare = nullptr;
    QComboBox *m_leftPicker = nullptr;
    QComboBox *m_rightPicker = nullptr;
    QList<QPair<QUuid, qint64>> m_shownVersions;
    QUuid m_shownCurrent;
    QWidget *m_columns = nullptr;
    QLabel *m_leftTitle = nullptr;
    QLabel *m_leftPlanned = nullptr;
    QLabel *m_leftPrompt = nullptr;
    QLabel *m_rightTitle = nullptr;
    QLabel *m_rightPlanned = nullptr;
    QLabel *m_rightPrompt = nullptr;
    QLabel *m_stale = nullptr;
    QPushButton *m_reread = nullptr;
    QPushButton *m_restore = nullptr;
    QLabel *m_messageLabel = nullptr;
};
