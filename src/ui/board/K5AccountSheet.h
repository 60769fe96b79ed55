// The member account sheet: the member web login, or a personal member key typed into a
// masked field and kept in the key store (the system's key ring, or the owner-only file where
// there is none; the sheet says which). A build without the member service's address says so
// and offers neither. The typed key lives only in the board's state and this field, is never
// logged or shown, and is emptied on every way out of the sheet. Main thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class K5BoardModel;
class QLabel;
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
    // Where the key is kept, or would be by a save.
    QLabel *placeLabel() const { return m_place; }
    // The build's missing member service address, shown in place of both ways in.
    QLabel *unavailableLabel() const { return m_unavailable; }

  private:
    void pull();
    void showPlace();

    K5BoardModel &m_board;
    QPointer<K5BoardModel> m_alive;
    QLineEdit *m_key;
    QPushButton *m_login;
    QPushButton *m_close;
    QPushButton *m_disconnect;
    QPushButton *m_save;
    QLabel *m_unavailable;
    QLabel *m_place;
    QList<QWidget *> m_keyParts;
};
