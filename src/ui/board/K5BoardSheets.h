// The board's sheet host: shows the sheet the board's state names as a window-modal dialog
// over the board's window, one at a time, and closes it when the state says none (so a
// document change closes the reference review and the director pane as it closes a form).
// Each sheet is sized by K5SheetLayout on show, when the window moves to another screen, and
// 150 ms after the window's last resize (X11 sends no end of a resize); a sheet of free
// height takes its content's height at its width, again whenever its layout changes. Every
// way a sheet goes sets the state to none: Escape, a close button, the window manager closing
// the dialog, or its hiding or deletion by another hand; asking again for a sheet no longer on
// screen shows it anew. Main thread only.
#pragma once

#include "k5/board/K5Board.h"
#include "k5/board/K5SheetLayout.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

class K5BoardModel;
class QDialog;
class QWidget;

class K5BoardSheets : public QObject {
    Q_OBJECT
  public:
    K5BoardSheets(K5BoardModel &board, QWidget *host);
    ~K5BoardSheets() override;

    // The open sheet's dialog, or none.
    QDialog *dialog() const { return m_dialog; }
    // Re-fits the open sheet to its window and screen now.
    void fit();
    // The size row a sheet is fitted with.
    static K5SheetRow row(BoardSheet sheet);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void follow();
    // The shown sheet went by a way of its own: the board's state lets go of it.
    void release();
    void close();
    QDialog *make(BoardSheet sheet, QWidget *parent);

    K5BoardModel &m_board;
    QWidget *m_host;
    QPointer<QDialog> m_dialog;
    std::optional<BoardSheet> m_shown;
    QPointer<QWidget> m_watchedWindow;
    QTimer m_settle;
};
