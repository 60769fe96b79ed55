// The export sheet of one tab: a window-modal dialog with the form (name, folder, range,
// format and its options) on the left, the summary (the live preview with its crop frame, or
// the FCPXML card, and a line of facts) on the right, and Cancel and Export below. Export
// checks the destination and the timeline, remembers the name and folder in the project and
// queues the export on the tab's queue; Return is Export, Escape is Cancel. Main thread only.
#pragma once

#include "export/ExportSettings.h"

#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class EditorModel;
class FolderButton;
class PillButton;
class PreviewPlayer;
class PreviewPlayerBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class SheetMenu;
class ExportSheetDetails;
class ExportSheetCard;

class ExportSheet : public QDialog {
    Q_OBJECT
  public:
    // `arguments`: the program's, read for "--export-vertical" and "--play-export-preview".
    ExportSheet(EditorModel &model, const QStringList &arguments, QWidget *parent = nullptr);
    ~ExportSheet() override;

    // The folder chooser; tests stand in for the file dialog. None keeps the folder.
    using FolderChooser = std::function<std::optional<QString>(QWidget *parent, const QString &)>;
    static void setFolderChooserForTesting(FolderChooser chooser);

    const ExportSettings &settings() const { return m_settings; }
    QString name() const;
    void setName(const QString &name);
    QString folder() const { return m_folder; }
    void setFolder(const QString &folder);
    const std::optional<QString> &failure() const { return m_failure; }
    PreviewPlayer &player() { return *m_player; }
    bool fcpxmlEnabled() const;

    // Run when the sheet appears: name, folder, range and launch switches, then the preview.
    void prepare();
    // The Export button: checks, the replace question, then the export queued and the sheet
    // closed.
    void start();
    void chooseFolder();
    void useRange();
    void useWholeTimeline();
    void setFormat(ExportSettings::Format format);
    void setResolution(std::optional<qint64> height);
    void setShape(ExportSettings::Shape shape);
    void setCodec(ExportSettings::Codec codec);
    void setQuality(ExportSettings::Quality quality);
    void setNoAudio();
    void setLoudness(std::optional<double> target);

    // The parts tests look at.
    PillButton *exportButton() const { return m_export; }
    PillButton *cancelButton() const { return m_cancel; }
    QLineEdit *nameField() const { return m_nameField; }
    FolderButton *folderButton() const { return m_folderButton; }
    PreviewPlayerBox *previewBox() const { return m_box; }
    QLabel *failureLabel() const { return m_failureLabel; }
    QLabel *upscaleBadge() const { return m_badge; }
    QString extensionText() const;
    SheetMenu *menu(const QString &row) const;
    // Whether the row with this label shows ("Range", "Resolution", ...; "Note" for the
    // FCPXML note).
    bool rowShows(const QString &row) const;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

  private:
    void build();
    QWidget *addRow(const QString &label, QWidget *control);
    void refresh();
    void reloadPreview();
    void editReframe(QPointF reframe);

    EditorModel &m_model;
    QStringList m_arguments;
    ExportSettings m_settings;
    QString m_folder;
    std::optional<QString> m_failure;
    PreviewPlayer *m_player = nullptr;
    bool m_prepared = false;
    bool m_closing = false;

    QWidget *m_form = nullptr;
    QLineEdit *m_nameField = nullptr;
    QLabel *m_extension = nullptr;
    FolderButton *m_folderButton = nullptr;
    QHash<QString, QWidget *> m_rows;
    QHash<QString, SheetMenu *> m_menus;
    QLabel *m_note = nullptr;
    QStackedWidget *m_previewArea = nullptr;
    PreviewPlayerBox *m_box = nullptr;
    ExportSheetCard *m_card = nullptr;
    QLabel *m_badge = nullptr;
    ExportSheetDetails *m_details = nullptr;
    QLabel *m_failureLabel = nullptr;
    PillButton *m_cancel = nullptr;
    PillButton *m_export = nullptr;
};
