// The takes that arrived inside a handoff package for one shot (the project archive's takes of
// that shot): a collapsed group "随包原片 · 本地 N" with one row per take offering a preview and
// putting the take into the timeline, inserted when the shot has no bound clip and replacing
// the bound clip's picture otherwise, after the take file's digest is checked against the
// archive. Shows nothing when the shot has no packaged take. The board places it at the end of
// its candidates column and plays previews in its take player. Main thread only.
#pragma once

#include "model/K5PortableArchive.h"
#include "model/K5Shot.h"
#include "model/Project.h"

#include <QPointer>
#include <QWidget>

class EditorModel;
class QLabel;
class QToolButton;
class QVBoxLayout;

class K5HandoffTakes : public QWidget {
    Q_OBJECT
  public:
    K5HandoffTakes(EditorModel &model, K5Shot shot, QWidget *parent = nullptr);

    // The archive's takes of the shot, in archive order; empty without an archive.
    static QList<K5PortableArchive::Take> takes(const Project &project, const QUuid &shotID);
    // The take is the shot's adopted candidate and the file of its bound clip.
    static bool isAdopted(const Project &project, const K5Shot &shot,
                          const K5PortableArchive::Take &take);

    // The host passes the shot again each time it redraws.
    void setShot(const K5Shot &shot);
    void setExpanded(bool expanded);
    void adopt(const K5PortableArchive::Take &take);

    bool busy() const { return m_busy; }
    QString note() const { return m_note; }

  signals:
    // "预览" on a row: the host shows the take in its player, labelled "随包本地原片".
    void previewRequested(const K5PortableArchive::Take &take);
    // An adoption ended; `note` says how.
    void adoptionSettled();

  private:
    void rebuild();

    EditorModel &m_model;
    K5Shot m_shot;
    bool m_busy = false;
    bool m_expanded = false;
    QString m_note;
    QToolButton *m_title;
    QWidget *m_body;
    QVBoxLayout *m_rows;
    QLabel *m_noteLabel;
};
