// The About box: the program's icon, name and version, and the credits with their links (the
// FFmpeg licence linked as the linked library reports it). Main thread only.
#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

class AboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit AboutBox(QWidget *parent = nullptr);

    // The credits as rich text: plain words escaped, three links.
    static QString credits();
    // The application's icon, `size` logical pixels square; none when its file is missing.
    static QPixmap appIcon(int size, qreal ratio);

    QLabel *creditsLabel() const { return m_credits; }
    QPushButton *okButton() const { return m_ok; }

  private:
    QLabel *m_credits;
    QPushButton *m_ok;
};
