// The receive sheet ("校验并打开移交包"): a folder chosen, verified file by file against its
// manifest while the sheet offers "取消校验", and opened in a tab only when it passes. Leaving
// the sheet cancels a running verification. Main thread only.
#pragma once

#include "k5/handoff/K5Handoff.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

class K5ReceiveSheet : public QDialog {
    Q_OBJECT
  public:
    using OpenDocument = std::function<void(const QString &path)>;
    explicit K5ReceiveSheet(OpenDocument open, QWidget *parent = nullptr);
    ~K5ReceiveSheet() override;

    // The folder to verify; tests stand in for the open panel. None: the user cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget *parent)>;
    static void setFolderChooserForTesting(FolderChooser chooser);

    void chooseAndOpen();
    // Verifies a folder already chosen.
    void verifyAndOpen(const QString &folder);
    void cancelVerify();

    bool busy() const { return m_busy; }
    QString note() const { return m_note; }
    QPushButton *chooseButton() const { return m_choose; }

    // Refused while busy: Escape and the close button wait for the cancel to land.
    void reject() override;

  signals:
    // A run ended (written, refused, cancelled or verified).
    void settled();

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void refresh();

    OpenDocument m_open;
    bool m_busy = false;
    QString m_note;
    K5Handoff::CancelFlag m_cancel;
    QLabel *m_noteLabel;
    QProgressBar *m_spinner;
    QPushButton *m_cancelButton;
    QPushButton *m_close;
    QPushButton *m_choose;
};
