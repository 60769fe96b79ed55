// The member account sheet: the member web login, or a personal member key typed into a
// masked field and kept in the system's key ring. The typed key lives only in the board's
// state and this field, is never logged or shown, and is emptied on every way out of the
// sheet. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class K5BoardModel;
class QLineEdit;
class QPushButton;

class K5AccountSheet : public QWidget {
    Q_OBJECT
  public:
    K5AccountSheet(K5BoardModel &board, QWidget *parent = nullptr);
    ~K5AccountSheet() override;

    QLineEdit *keyField() const { return m_key; }
    QPushButton *loginButton() const { return m_login; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QPushButton *saveButton() const { return m_save; }

  private:
    void pull();

    K5BoardModel &m_board;
    QPointer<K5BoardModel> m_alive;
    QLineEdit *m_key;
    QPushButton *m_login;
    QPushButton *m_close;
    QPushButton *m_disconnect;
    QPushButton *m_save;
};
