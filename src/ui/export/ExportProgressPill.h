// The toolbar's export pill: how the tab's export queue stands (a bar with the percentage and
// time left while one runs, else the outcome of the finished ones, and how many wait), and a
// click opens the list of exports below it, where one is cancelled, shown in the file manager or
// cleared. It takes no space while the queue is empty; the list holds the queue's finished
// items open while it shows. Main thread only.
#pragma once

#include "export/ExportQueue.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

class ExportList;

class ExportProgressPill : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ExportProgressPill(QWidget *parent = nullptr);
    ~ExportProgressPill() override;

    void setQueue(ExportQueue *queue);
    ExportQueue *queue() const { return m_queue; }
    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    ExportList *list() const { return m_list; }
    // The status text the pill shows now ("42%  ·  1:05 left", "Exported", ...).
    QString statusText() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void queueChanged();
    void progressMoved();

    QPointer<ExportQueue> m_queue;
    QMetaObject::Connection m_itemsWatch;
    QMetaObject::Connection m_progressWatch;
    ExportList *m_list = nullptr;
    bool m_open = false;
    bool m_hovering = false;
};

// The list of a queue's exports, newest on top, in a popup under the pill.
class ExportList : public QFrame {
    Q_OBJECT
  public:
    explicit ExportList(QWidget *parent = nullptr);

    void setQueue(ExportQueue *queue);
    // Rows as shown, newest first: the name and detail line of each.
    QStringList rowTexts() const;
    QAbstractButton *clearButton() const { return m_clear; }
    // The row button of the item at `row` (0 is the newest), or none.
    QAbstractButton *rowButton(int row) const;

  signals:
    void closed();

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void rebuild();

    QPointer<ExportQueue> m_queue;
    QWidget *m_rows = nullptr;
    QAbstractButton *m_clear = nullptr;
};
