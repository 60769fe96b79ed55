// The handoff sheet ("移交本地工程"): two choices (every received take, the non-system fonts),
// then a new folder chosen and the package prepared, copied and checked while the sheet shows
// that it is busy and offers "取消打包". Once written it offers to show the package in the file
// manager or open the copy in a tab. Leaving the sheet cancels a running handoff. Main thread
// only.
#pragma once

#include "k5/handoff/K5Handoff.h"

#include <QDialog>

#include <functional>
#include <optional>

class EditorModel;
class K5Jobs;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

class K5HandoffSheet : public QDialog {
    Q_OBJECT
  public:
    using OpenDocument = std::function<void(const QString &path)>;
    K5HandoffSheet(EditorModel &model, K5Jobs &jobs, OpenDocument open, QWidget *parent = nullptr);
    ~K5HandoffSheet() override;

    // The folder to create; tests stand in for the save panel. None: the user cancelled.
    using TargetChooser =
        std::function<std::optional<QString>(QWidget *parent, const QString &suggested)>;
    static void setTargetChooserForTesting(TargetChooser chooser);

    void pack();
    void cancelPack();
    void revealDelivered();
    void openDelivered();

    bool busy() const { return m_busy; }
    QString status() const { return m_status; }
    const std::optional<QString> &delivered() const { return m_delivered; }
    bool includeAll() const;
    void setIncludeAll(bool on);
    bool includeFonts() const;
    void setIncludeFonts(bool on);
    QPushButton *startButton() const { return m_start; }

    // Refused while busy: Escape and the close button wait for the cancel to land.
    void reject() override;

  signals:
    // A run ended (written, refused, cancelled or verified).
    void settled();

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void refresh();
    void finish(const K5Result<QString> &result);

    EditorModel &m_model;
    K5Jobs &m_jobs;
    OpenDocument m_open;
    bool m_busy = false;
    QString m_status;
    std::optional<QString> m_delivered;
    K5Handoff::CancelFlag m_cancel;
    QLabel *m_summary;
    QCheckBox *m_all;
    QCheckBox *m_fonts;
    QLabel *m_fontNames;
    QLabel *m_ledger;
    QLabel *m_statusLabel;
    QProgressBar *m_spinner;
    QPushButton *m_cancelButton;
    QPushButton *m_close;
    QPushButton *m_start;
    QPushButton *m_reveal;
    QPushButton *m_openCopy;
};
