// The row of project tabs at the left of the toolbar: capsule tabs with the project's name,
// an unsaved dot and a close button, the plus button, and "N more tabs" listing the tabs that
// do not fit. It paints itself from the workspace and keeps only hover state; every click goes
// to the workspace. Main thread only.
#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>

class EditorModel;
class Workspace;

class TabStrip : public QWidget {
    Q_OBJECT
  public:
    explicit TabStrip(Workspace &workspace, QWidget *parent = nullptr);

    // Where things are for the strip's current width (also read by tests).
    struct Tab {
        EditorModel *model = nullptr;
        QRectF rect;
        QRectF close; // empty when the tab has no close button
        bool active = false;
        bool closeVisible = false;
    };
    struct Geometry {
        QList<Tab> tabs;
        QRectF plus;
        QRectF more; // empty when every tab shows
        QList<EditorModel *> hidden;
    };
    Geometry geometry() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static QString closeHelp();
    static QString newTabHelp();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

  private:
    void watchModels();
    void showMoreMenu(const QList<EditorModel *> &hidden);
    double idealTabWidth(EditorModel *model, bool hasClose) const;
    bool hasClose(EditorModel *model) const;

    Workspace &m_workspace;
    QPointF m_pointer{-1, -1};
    QList<QMetaObject::Connection> m_modelWatch;
};
