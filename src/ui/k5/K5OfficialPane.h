// The official pane: one shot's official (MiniMax) generation being prepared. Region and key,
// mode, resolution, ratio, length, the media of each role the mode takes, the quote button and
// its notice; the key sheet and the review sheet hang on it. Its state and handlers are
// K5OfficialPaneModel's; the widgets are built once and updated in place. The shot comes from
// the host's `shot` function, read again when the tab's project changes and whenever the host
// calls `refreshShot` (after its own selection changed). Main thread only.
#pragma once

#include "model/K5Shot.h"

#include <QFileDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class EditorModel;
class K5Jobs;
class K5OfficialKeySheet;
class K5OfficialPaneModel;
class K5OfficialReviewSheet;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
enum class K5OfficialRole;

class K5OfficialPane : public QWidget {
    Q_OBJECT
  public:
    using ShotSource = std::function<std::optional<K5Shot>()>;

    // `store`: the job list the paid submission registers in (the app-wide one when none).
    K5OfficialPane(EditorModel &model, ShotSource shot, K5Jobs *store = nullptr,
                   QWidget *parent = nullptr);

    K5OfficialPaneModel &state() const { return *m_state; }
    // Reads the shot from the host again; another shot's id starts the pane afresh.
    void refreshShot();

    QComboBox *regionPicker() const { return m_region; }
    QComboBox *modePicker() const { return m_mode; }
    QComboBox *resolutionPicker() const { return m_resolution; }
    QComboBox *ratioPicker() const { return m_ratio; }
    QSpinBox *durationStepper() const { return m_duration; }
    QPushButton *keyButton() const { return m_keyButton; }
    QPushButton *quoteButton() const { return m_quote; }
    QLabel *noticeLabel() const { return m_notice; }
    QPushButton *chooseButton(K5OfficialRole role) const;
    // The file chooser while one is open.
    QFileDialog *fileDialog() const { return m_dialog; }
    K5OfficialKeySheet *keySheet() const { return m_keySheet; }
    K5OfficialReviewSheet *reviewSheet() const { return m_reviewSheet; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    struct RoleBlock {
        QWidget *block = nullptr;
        QPushButton *choose = nullptr;
        QVBoxLayout *rows = nullptr;
        QList<QUrl> shown;
    };

    void render();
    void renderFiles(K5OfficialRole role, RoleBlock &block);
    void chooseFiles(K5OfficialRole role);

    EditorModel &m_model;
    ShotSource m_source;
    K5OfficialPaneModel *m_state;
    QComboBox *m_region = nullptr;
    QLabel *m_keyStatus = nullptr;
    QPushButton *m_keyButton = nullptr;
    QComboBox *m_mode = nullptr;
    QComboBox *m_resolution = nullptr;
    QWidget *m_ratioRow = nullptr;
    QComboBox *m_ratio = nullptr;
    QLabel *m_ratioFixed = nullptr;
    QSpinBox *m_duration = nullptr;
    QLabel *m_modeNote = nullptr;
    QHash<int, RoleBlock> m_blocks;
    QPushButton *m_quote = nullptr;
    QLabel *m_notice = nullptr;
    QPointer<QFileDialog> m_dialog;
    K5OfficialKeySheet *m_keySheet = nullptr;
    K5OfficialReviewSheet *m_reviewSheet = nullptr;
};
