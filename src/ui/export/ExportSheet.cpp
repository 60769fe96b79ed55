/*
 * The export dialog: a form of menus on the left (name, folder, range, format, resolution, shape,
 * codec, quality, audio) and, on the right, a preview player or an FCPXML card above a line of
 * facts. Every menu action writes one field of `m_settings` and calls `refresh`, which pushes the
 * whole of the settings, the project and any failure message back into the widgets, so widgets
 * never hold state of their own. `prepare` runs once, on the first show, to seed the name, folder,
 * format and range and load the preview. `start` checks, asks about replacing a file, commits the
 * live edit and enqueues the export on the model's queue before closing; `done` stops the player
 * and tells the model the sheet is gone.
 */
#include "ui/export/ExportSheet.h"

#include "editor/EditorModel.h"
#include "export/ExportQueue.h"
#include "export/ExportSheetModel.h"
#include "platform/UserDefaults.h"
#include "render/Upscaler.h"
#include "ui/export/PreviewPlayer.h"
#include "ui/export/PreviewPlayerBox.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/SharedAlert.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using Format = ExportSettings::Format;

namespace {

// Fixed width of the label column in each form row, so every control starts at the same x.
constexpr int labelWidth = 84;
// The form column's fixed width; with the 84-pixel label, a row's control gets the remaining 200
// pixels.
constexpr int formWidth = 284;
constexpr int previewHeight = 218;

// A function-local static shared by every sheet. It is empty by default, which makes
// `chooseFolder` fall back to a QFileDialog; `setFolderChooserForTesting` replaces it.
ExportSheet::FolderChooser &folderChooser() {
    static ExportSheet::FolderChooser chooser;
    return chooser;
}

QColor sheetLabelColor() { return Theme::hex(Theme::palette().sheetLabel); }

// Plain text format, so a filename or folder containing markup-like characters is shown literally
// rather than parsed as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setLabelColor(QLabel *label, const QColor &color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The filename field's frame: the field look, highlighted while the name is being edited; a
// click anywhere on it puts the caret in the name.
class NameFieldFrame : public QWidget {
  public:
    // Hands the created line edit and extension label back through the reference parameters, so
    // the sheet keeps direct pointers to them. The frame is built with no parent; `addRow`
    // reparents it into its row.
    NameFieldFrame(QLineEdit *&edit, QLabel *&extension, QWidget *parent) : QWidget(parent) {
        setFixedHeight(SheetStyle::controlHeight);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(11, 0, 11, 0);
        row->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        edit->setFont(Theme::font(11.5, QFont::Medium));
        edit->setStyleSheet(u"QLineEdit { background: transparent; border: none; padding: 0; }"_s);
        ThemeStore::setColor(edit, QPalette::Text, &Theme::text);
        m_edit = edit;
        extension = plainLabel(QString(), this);
        extension->setFont(Theme::font(11.5, QFont::Medium));
        // Wide enough for the longest extension, so switching formats never clips it.
        extension->setMinimumWidth(
            QFontMetrics(extension->font()).horizontalAdvance(QStringLiteral(".fcpxml")) + 2);
        setLabelColor(extension, Theme::text());
        row->addWidget(edit);
        row->addWidget(extension);
        row->addStretch(1);
        edit->installEventFilter(this);
        // Re-fits on every keystroke, so the extension label stays right after the last character
        // of the name.
        connect(edit, &QLineEdit::textChanged, this, [this] { fitName(); });
        fitName();
    }

    // Sizes the edit to its text plus 2 pixels, capped at the frame width less the 22 pixels of
    // side margins and 40 left for the extension. For a 200-pixel frame the cap is 138, so a
    // 300-pixel name is held to 138 and scrolls. The outer `std::max(8, ...)` keeps the upper
    // bound at least 8 while the frame is still narrow, as `std::clamp` needs lo <= hi.
    void fitName() {
        const QFontMetrics fm(m_edit->font());
        const int wanted = fm.horizontalAdvance(m_edit->text()) + 2;
        m_edit->setFixedWidth(std::clamp(wanted, 8, std::max(8, width() - 22 - 40)));
    }

  protected:
    // Repaints on focus changes, because the frame's highlight is drawn from `m_edit->hasFocus()`
    // and nothing else would trigger a repaint.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *) override { fitName(); }
    // Clicks on the padding or the extension label put the caret in the name instead of doing
    // nothing.
    void mousePressEvent(QMouseEvent *) override { m_edit->setFocus(Qt::MouseFocusReason); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        paintSheetFieldChrome(p, QRectF(rect()), false, m_edit->hasFocus());
    }

  private:
    QLineEdit *m_edit = nullptr;
};

} // namespace

// The FCPXML card: what the timeline document will hold.
class ExportSheetCard : public QWidget {
  public:
    explicit ExportSheetCard(QWidget *parent) : QWidget(parent) {}
    // Stores a copy of the card and schedules a repaint; the card is drawn entirely in
    // `paintEvent`.
    void setCard(const ExportSheetModel::FcpxmlCard &card) {
        m_card = card;
        update();
    }

  protected:
    // Lays out from the top: a 16-pixel header band, then three wrapped lines, each starting below
    // the measured height of the one before. The note is laid out separately and anchored to the
    // bottom margin.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Theme::hex(Theme::palette().sheetFieldStroke), 1));
        p.setBrush(Theme::hex(Theme::palette().sheetField));
        p.drawRoundedRect(r, 8, 8);
        const QColor label = sheetLabelColor();
        const double left = 14;
        const double right = width() - 14;
        QFont header = Theme::font(10, QFont::DemiBold);
        header.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        p.setFont(header);
        p.setPen(label);
        // The header and the duration share the same rectangle, one aligned left and one right, so
        // they sit on one baseline.
        p.drawText(QRectF(left, 14, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   u"FCPXML 1.10 TIMELINE"_s);
        p.setFont(Theme::mono(11, QFont::Medium));
        p.drawText(QRectF(left, 14, right - left, 16), Qt::AlignRight | Qt::AlignVCenter,
                   m_card.duration);
        const std::pair<QString, QString> lines[] = {
            {u"film"_s, m_card.videoLine},
            {u"waveform"_s, m_card.audioLine},
            {u"slider.horizontal.3"_s, m_card.effectsLine}};
        double y = 14 + 16 + 10;
        p.setFont(Theme::font(11.5));
        for (const auto &[symbol, text] : lines) {
            const QRectF textRect(left + 22, y, right - left - 22, 40);
            // Measures the wrapped text before drawing it, so `y` can advance by the real height
            // (plus 6) whether a line wraps to one row or two.
            const QRectF used = p.boundingRect(textRect, Qt::TextWordWrap | Qt::AlignLeft, text);
            Glyph{symbol, 11}.paint(p, QPointF(left + 7, y + 8), label);
            p.setPen(Theme::text());
            p.drawText(textRect, Qt::TextWordWrap | Qt::AlignLeft, text);
            y += used.height() + 6;
        }
        QFont noteFont = Theme::font(10.5);
        p.setFont(noteFont);
        QColor note = label;
        note.setAlphaF(0.8);
        p.setPen(note);
        // A 200-pixel box used only to measure how tall the wrapped note is; the note is then
        // drawn in a box of exactly that height ending 14 pixels above the card's bottom.
        const QRectF noteBox(left, 0, right - left, 200);
        const QRectF noteUsed = p.boundingRect(noteBox, Qt::TextWordWrap | Qt::AlignLeft,
                                               ExportSheetModel::fcpxmlCardNote);
        p.drawText(QRectF(left, height() - 14 - noteUsed.height(), right - left, noteUsed.height()),
                   Qt::TextWordWrap | Qt::AlignLeft, ExportSheetModel::fcpxmlCardNote);
    }

  private:
    ExportSheetModel::FcpxmlCard m_card;
};

// The line of facts under the preview: items spread across the column, thin bars between.
class ExportSheetDetails : public QWidget {
  public:
    explicit ExportSheetDetails(QWidget *parent) : QWidget(parent) { setFixedHeight(18); }
    void setItems(const QList<ExportSheetModel::DetailItem> &items) {
        m_items = items;
        update();
    }
    const QList<ExportSheetModel::DetailItem> &items() const { return m_items; }

  protected:
    // Spreads the items evenly: each item's width is its text advance plus 20 when it has a glyph,
    // and the leftover space is shared among two gaps per separator. Example: width 300 and three
    // items totalling 200 give an inner width of 292 and 4 gaps, so gap = (292 - 200 - 2) / 4 =
    // 22.5. The gap never drops below 8; a single item has no gaps.
    void paintEvent(QPaintEvent *) override {
        // Nothing to draw, and skipping here also avoids computing gaps from a size of zero.
        if (m_items.isEmpty())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(Theme::font(11.5));
        const QFontMetrics fm(p.font());
        const QColor label = sheetLabelColor();
        QList<double> widths;
        double total = 0;
        for (const auto &item : m_items) {
            const double w = fm.horizontalAdvance(item.text) + (item.symbol.isEmpty() ? 0 : 14 + 6);
            widths.append(w);
            total += w;
        }
        const double inner = width() - 8;
        const qsizetype gaps = 2 * (m_items.size() - 1);
        const double gap =
            gaps > 0 ? std::max(8.0, (inner - total - double(m_items.size() - 1)) / double(gaps))
                     : 0;
        double x = 4;
        const double cy = height() / 2.0;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const auto &item = m_items[i];
            double tx = x;
            if (!item.symbol.isEmpty()) {
                Glyph{item.symbol, 11.5}.paint(p, QPointF(x + 7, cy), label);
                tx += 14 + 6;
            }
            p.setPen(label);
            p.drawText(QRectF(tx, 0, widths[i], height()), Qt::AlignLeft | Qt::AlignVCenter,
                       item.text);
            x += widths[i];
            if (i + 1 < m_items.size()) {
                x += gap;
                p.fillRect(QRectF(x, cy - 6.5, 1, 13), Theme::ink(0.14));
                x += 1 + gap;
            }
        }
    }

  private:
    QList<ExportSheetModel::DetailItem> m_items;
};

// Replaces the process-wide chooser; passing an empty function restores the QFileDialog path.
void ExportSheet::setFolderChooserForTesting(FolderChooser chooser) {
    folderChooser() = std::move(chooser);
}

// The player is created before `build` because `PreviewPlayerBox` takes it by reference.
// `m_folder` starts at the home directory until `prepare` picks the real starting folder.
ExportSheet::ExportSheet(EditorModel &model, const QStringList &arguments, QWidget *parent)
    : QDialog(parent), m_model(model), m_arguments(arguments), m_folder(QDir::homePath()) {
    setWindowTitle(u"Export"_s);
    setObjectName(u"exportSheet"_s);
    setWindowModality(Qt::WindowModal);
    m_player = new PreviewPlayer(this);
    build();
    // Any project change re-derives every label, so ranges, durations and HDR state follow edits
    // made while the sheet is open.
    connect(&m_model, &EditorModel::projectChanged, this, [this] { refresh(); });
    connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, this,
            [this](const QString &key) {
                // Toggling the FCPXML default re-runs `refresh`; the Format menu reads
                // `fcpxmlEnabled` each time it fills its items.
                if (key == u"fcpxmlExportEnabled"_s)
                    refresh();
            });
    // Runs after `build`, since `refresh` dereferences the rows and menus that `build` creates.
    refresh();
}

ExportSheet::~ExportSheet() = default;

QString ExportSheet::extensionText() const { return m_extension->text(); }

QString ExportSheet::name() const { return m_nameField->text(); }

void ExportSheet::setName(const QString &name) { m_nameField->setText(name); }

// Keeps the stored path and the button's display in step; `refresh` also re-applies `m_folder` to
// the button.
void ExportSheet::setFolder(const QString &folder) {
    m_folder = folder;
    m_folderButton->setFolder(folder);
}

// FCPXML export is off unless the user default is set.
bool ExportSheet::fcpxmlEnabled() const {
    return UserDefaults::boolOr(u"fcpxmlExportEnabled"_s, false);
}

// Returns null for an unknown row or a row whose control is not a SheetMenu.
SheetMenu *ExportSheet::menu(const QString &row) const { return m_menus.value(row); }

// "Note" is not in `m_rows` (it is added to the form directly), so it is looked up separately.
// `isHidden` reflects the explicit visibility set by `refresh` even while the sheet itself is not
// shown.
bool ExportSheet::rowShows(const QString &row) const {
    const QWidget *w = row == u"Note"_s ? m_note : m_rows.value(row);
    return w && !w->isHidden();
}

// The label text is also the key into `m_rows` and `m_menus`, so `refresh` finds rows by their
// visible labels; a second row with the same label would replace the first in both maps.
QWidget *ExportSheet::addRow(const QString &label, QWidget *control) {
    auto *row = new QWidget(m_form);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *text = plainLabel(label, row);
    text->setFont(Theme::font(11.5));
    setLabelColor(text, sheetLabelColor());
    text->setFixedWidth(labelWidth);
    layout->addWidget(text);
    control->setParent(row);
    layout->addWidget(control, 1);
    m_form->layout()->addWidget(row);
    m_rows.insert(label, row);
    if (auto *menu = qobject_cast<SheetMenu *>(control))
        m_menus.insert(label, menu);
    return row;
}

// Builds the widget tree once; the content of each menu and every label is left to the menu
// lambdas and `refresh`.
void ExportSheet::build() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::hex(Theme::palette().sheet));
    setPalette(palette);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 22);
    column->setSpacing(0);
    // A fixed-size constraint makes the dialog shrink and grow to fit as `refresh` hides and shows
    // rows.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto *title = plainLabel(u"Export"_s, this);
    title->setFont(Theme::font(16, QFont::DemiBold));
    setLabelColor(title, Theme::text());
    column->addWidget(title);
    column->addSpacing(16);

    auto *columns = new QHBoxLayout();
    columns->setSpacing(20);
    column->addLayout(columns);
    column->addSpacing(20);

    m_form = new QWidget(this);
    m_form->setFixedWidth(formWidth);
    auto *formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(8);
    columns->addWidget(m_form, 0, Qt::AlignVCenter);

    auto *nameFrame = new NameFieldFrame(m_nameField, m_extension, nullptr);
    addRow(u"Filename"_s, nameFrame);
    m_folderButton = new FolderButton(nullptr);
    connect(m_folderButton, &QAbstractButton::clicked, this, &ExportSheet::chooseFolder);
    addRow(u"Location"_s, m_folderButton);

    // Doubles '&' so QMenu shows it literally instead of taking it as a mnemonic marker. The
    // connection's context is the menu, so it ends with the menu.
    const auto item = [](QMenu &menu, const QString &title, std::function<void()> act) {
        QString escaped = title;
        escaped.replace(u'&', u"&&"_s);
        QObject::connect(menu.addAction(escaped), &QAction::triggered, &menu, std::move(act));
    };
    // Each SheetMenu is given a lambda that fills its QMenu; the lambda reads `m_settings` and the
    // project when it runs, so the items reflect the state at that moment.
    addRow(u"Range"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               item(menu, ExportSheetModel::rangeItemLabel(m_model.project()),
                    [this] { useRange(); });
               item(menu, u"Whole timeline"_s, [this] { useWholeTimeline(); });
           }));
    addRow(u"Format"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               item(menu, ExportSheetModel::formatLabel(Format::mp4),
                    [this] { setFormat(Format::mp4); });
               item(menu, ExportSheetModel::formatLabel(Format::wav),
                    [this] { setFormat(Format::wav); });
               // The FCPXML item appears only while the default is on; `prepare` also moves a
               // stored FCPXML format back to MP4 when it is off.
               if (fcpxmlEnabled()) {
                   menu.addSeparator();
                   item(menu, ExportSheetModel::formatLabel(Format::fcpxml),
                        [this] { setFormat(Format::fcpxml); });
               }
           }));
    addRow(u"Resolution"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               for (const auto &option :
                    ExportSheetModel::resolutionOptions(m_settings, m_model.project()))
                   item(menu, option.label, [this, h = option.height] { setResolution(h); });
           }));
    addRow(u"Shape"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               using S = ExportSettings::Shape;
               for (S shape : {S::original, S::vertical, S::square, S::portrait})
                   item(menu, label(shape), [this, shape] { setShape(shape); });
           }));
    addRow(u"Codec"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               // An HDR project offers only HEVC HDR, as an item with a no-op action, plus a
               // disabled explanatory line; the early return keeps H.264 and plain HEVC out of the
               // menu.
               if (m_model.project().isHDR()) {
                   item(menu, u"HEVC \u00B7 HDR (HLG, 10-bit)"_s, [] {});
                   QAction *note = menu.addAction(
                       u"H.264 can't carry HDR. For an SDR file, set the sequence to SDR."_s);
                   note->setEnabled(false);
                   return;
               }
               item(menu, u"H.264"_s, [this] { setCodec(ExportSettings::Codec::h264); });
               item(menu, u"HEVC"_s, [this] { setCodec(ExportSettings::Codec::hevc); });
           }));
    addRow(u"Quality"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               item(menu, u"High"_s, [this] { setQuality(ExportSettings::Quality::high); });
               item(menu, u"Web"_s, [this] { setQuality(ExportSettings::Quality::web); });
           }));
    addRow(u"Audio"_s, new SheetMenu(QString(), QString(), [this, item](QMenu &menu) {
               // "No audio" is offered only for MP4; for WAV only loudness choices appear, and
               // each of them turns audio back on.
               if (m_settings.format == Format::mp4) {
                   item(menu, u"No audio"_s, [this] { setNoAudio(); });
                   menu.addSeparator();
               }
               for (const auto &choice : ExportSheetModel::loudnessChoices())
                   item(menu, choice.label, [this, t = choice.target] { setLoudness(t); });
           }));
    // Added straight to the form's layout rather than through `addRow`, so it has no label column
    // and is not a key in `m_rows`.
    m_note = plainLabel(ExportSheetModel::fcpxmlFormNote, m_form);
    m_note->setWordWrap(true);
    m_note->setFont(Theme::font(11));
    m_note->setContentsMargins(0, 4, 0, 0);
    setLabelColor(m_note, sheetLabelColor());
    formColumn->addWidget(m_note);

    auto *separator = new QWidget(this);
    separator->setFixedWidth(1);
    separator->setAutoFillBackground(true);
    QPalette sepPalette = separator->palette();
    sepPalette.setColor(QPalette::Window, Theme::ink(0.08));
    separator->setPalette(sepPalette);
    columns->addWidget(separator);

    auto *summary = new QWidget(this);
    summary->setFixedWidth(int(SheetStyle::summaryWidth));
    auto *summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(0, 0, 0, 0);
    summaryColumn->setSpacing(12);
    // Holds the player box and the FCPXML card; `refresh` switches between them by format.
    m_previewArea = new QStackedWidget(summary);
    m_previewArea->setFixedSize(int(SheetStyle::summaryWidth), previewHeight);
    m_box = new PreviewPlayerBox(*m_player, m_previewArea);
    connect(m_box, &PreviewPlayerBox::reframeEdited, this, &ExportSheet::editReframe);
    m_card = new ExportSheetCard(m_previewArea);
    m_previewArea->addWidget(m_box);
    m_previewArea->addWidget(m_card);
    // A child of the player box so it overlays the preview; it ignores the mouse so reframe drags
    // on the preview still reach the box.
    m_badge = plainLabel(QString(), m_box);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setFont(Theme::font(11, QFont::Medium));
    m_badge->setStyleSheet(u"QLabel { color: #F2F2F0; background: rgba(0,0,0,140); "
                           "border-radius: 5px; padding: 3px 7px; }"_s);
    m_badge->move(8, 8);
    summaryColumn->addWidget(m_previewArea);
    m_details = new ExportSheetDetails(summary);
    summaryColumn->addWidget(m_details);
    columns->addWidget(summary, 0, Qt::AlignTop);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    // Shows a timeline-check failure set by `start`; it stays hidden while `m_failure` is empty.
    m_failureLabel = plainLabel(QString(), this);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setFont(Theme::font(11.5));
    setLabelColor(m_failureLabel, Theme::hex(0xFF7A6B));
    m_failureLabel->hide();
    buttons->addWidget(m_failureLabel, 1);
    buttons->addStretch(0);
    m_cancel = new PillButton(u"Cancel"_s, false, true, this);
    m_export = new PillButton(u"Export"_s, true, true, this);
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_export, &QAbstractButton::clicked, this, &ExportSheet::start);
    buttons->addWidget(m_cancel);
    buttons->addSpacing(-2);
    buttons->addWidget(m_export);
    column->addLayout(buttons);
}

// Idempotent: it derives every visible label, row visibility, preview mode and button state from
// `m_settings`, the project and `m_failure`, so any setter can call it after changing one field.
void ExportSheet::refresh() {
    const Project &project = m_model.project();
    const Format format = m_settings.format;
    const bool movie = format == Format::mp4;
    m_extension->setText(u"."_s + fileExtension(format));
    m_folderButton->setFolder(m_folder);

    const std::optional<QString> range = ExportSheetModel::rangeLabel(m_settings, project);
    // `rangeLabel` returns nothing when there is no range to offer, and the whole Range row is
    // hidden then.
    m_rows[u"Range"_s]->setVisible(range.has_value());
    if (range)
        m_menus[u"Range"_s]->setLabel(*range);
    m_menus[u"Format"_s]->setLabel(ExportSheetModel::formatLabel(format));
    m_menus[u"Format"_s]->setSymbol(ExportSheetModel::formatSymbol(format));
    // Resolution, shape, codec and quality apply to MP4 only; Audio is hidden for FCPXML, and the
    // note shows for FCPXML alone.
    for (const QString &row : {u"Resolution"_s, u"Shape"_s, u"Codec"_s, u"Quality"_s})
        m_rows[row]->setVisible(movie);
    m_menus[u"Resolution"_s]->setLabel(ExportSheetModel::resolutionLabel(m_settings, project));
    m_menus[u"Shape"_s]->setLabel(label(m_settings.shape));
    m_menus[u"Codec"_s]->setLabel(ExportSheetModel::codecLabel(m_settings, project));
    m_menus[u"Quality"_s]->setLabel(ExportSheetModel::qualityLabel(m_settings.quality));
    m_rows[u"Audio"_s]->setVisible(format != Format::fcpxml);
    m_menus[u"Audio"_s]->setLabel(ExportSheetModel::audioLabel(m_settings));
    m_note->setVisible(format == Format::fcpxml);

    const QSizeF out = m_settings.outputSize(project);
    if (format == Format::fcpxml) {
        m_card->setCard(ExportSheetModel::fcpxmlCard(m_settings.exportProject(project)));
        m_previewArea->setCurrentWidget(m_card);
    } else {
        m_previewArea->setCurrentWidget(m_box);
        m_box->setShowsVideo(movie);
        m_box->setProjectAspect(project.aspectRatio());
        // A crop outline is passed only for a movie whose chosen shape needs reframing; otherwise
        // the box shows the full frame.
        m_box->setCrop(movie && m_settings.needsReframe(project) ? std::optional(out)
                                                                 : std::nullopt);
        m_box->setReframe(m_settings.reframe);
    }
    const bool badge =
        ExportSheetModel::showsUpscaleBadge(m_settings, project, Upscaler::shared().isAvailable());
    // The badge text is set even while hidden, so it is already sized when `showsUpscaleBadge`
    // turns it on.
    m_badge->setText(ExportSheetModel::upscaleBadgeText(project));
    m_badge->adjustSize();
    m_badge->setVisible(badge);
    m_details->setItems(ExportSheetModel::detailItems(m_settings, project));

    m_failureLabel->setVisible(m_failure.has_value());
    m_failureLabel->setText(m_failure.value_or(QString()));
    // An empty timeline disables Export; `start` repeats the check because Return also calls it.
    m_export->setEnabled(project.duration() > 0);
}

// `m_prepared` makes `prepare` run only on the first show, so hiding and showing the sheet again
// keeps the user's choices.
void ExportSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!m_prepared) {
        m_prepared = true;
        prepare();
    }
}

void ExportSheet::prepare() {
    const Project &project = m_model.project();
    // The project's saved export name wins; otherwise the document's name is used.
    setName(project.exportName.value_or(m_model.documentName()));
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    setFolder(ExportSheetModel::startingFolder(project.exportDir, m_model.fileURL(), desktop,
                                               QDir::homePath()));
    // Pauses timeline playback so it does not run alongside the preview player.
    m_model.pause();
    if (!fcpxmlEnabled() && m_settings.format == Format::fcpxml)
        m_settings.format = Format::mp4;
    // Starts in range mode whenever the project has an in/out range.
    m_settings.rangeOnly = project.inOutRange().has_value();
    m_player->load(m_model, m_settings.exportProject(project));
    // The command-line flags force a vertical shape with a left-of-centre reframe, or start
    // preview playback.
    if (m_arguments.contains(u"--export-vertical"_s)) {
        m_settings.shape = ExportSettings::Shape::vertical;
        m_settings.reframe = QPointF(0.3, 0.5);
    }
    if (m_arguments.contains(u"--play-export-preview"_s))
        m_player->togglePlayback();
    refresh();
    // The sheet opens with no field focused.
    QTimer::singleShot(0, this, [this] {
        m_nameField->clearFocus();
        setFocus(Qt::OtherFocusReason);
    });
}

// Reloads the player with the project as it will be exported under the current settings.
void ExportSheet::reloadPreview() {
    m_player->load(m_model, m_settings.exportProject(m_model.project()));
}

// Called when the user drags the reframe in the preview; `refresh` then redraws the crop from the
// new point.
void ExportSheet::editReframe(QPointF reframe) {
    m_settings.reframe = reframe;
    refresh();
}

// Uses the test chooser when set, else a non-native directory-only dialog. A cancelled dialog or
// an empty path leaves the folder unchanged.
void ExportSheet::chooseFolder() {
    std::optional<QString> chosen;
    if (folderChooser()) {
        chosen = folderChooser()(this, m_folder);
    } else {
        QFileDialog dialog(this, QString(), m_folder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        dialog.setLabelText(QFileDialog::Accept, u"Choose"_s);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (chosen && !chosen->isEmpty())
        setFolder(*chosen);
}

void ExportSheet::useRange() {
    m_settings.rangeOnly = true;
    reloadPreview();
    refresh();
}

// Loads the project as it stands, not the range-limited export copy, so the preview covers the
// whole timeline.
void ExportSheet::useWholeTimeline() {
    m_settings.rangeOnly = false;
    m_player->load(m_model, m_model.project());
    refresh();
}

void ExportSheet::setFormat(Format format) {
    m_settings.format = format;
    refresh();
}

void ExportSheet::setResolution(std::optional<qint64> height) {
    m_settings.height = height;
    refresh();
}

// A new shape re-centres the reframe, since a point chosen for another shape need not fit.
void ExportSheet::setShape(ExportSettings::Shape shape) {
    m_settings.shape = shape;
    m_settings.reframe = QPointF(0.5, 0.5);
    refresh();
}

void ExportSheet::setCodec(ExportSettings::Codec codec) {
    m_settings.codec = codec;
    refresh();
}

void ExportSheet::setQuality(ExportSettings::Quality quality) {
    m_settings.quality = quality;
    refresh();
}

// Leaves `loudness` untouched, so choosing a loudness later sets it anew anyway.
void ExportSheet::setNoAudio() {
    m_settings.includeAudio = false;
    refresh();
}

// Any loudness choice, including an empty target, turns audio back on.
void ExportSheet::setLoudness(std::optional<double> target) {
    m_settings.includeAudio = true;
    m_settings.loudness = target;
    refresh();
}

// Runs in a fixed order: stop playback, clean the name, confirm a replace, commit the live edit,
// check the timeline, then enqueue and close. A step that fails returns and leaves the sheet open.
void ExportSheet::start() {
    if (m_model.project().duration() <= 0)
        return;
    m_model.pause();
    if (m_player->isPlaying())
        m_player->togglePlayback();

    // The cleaned name is written back into the field so the user sees the name the file will
    // actually get.
    const QString cleaned =
        ExportSheetModel::cleanName(name(), m_model.documentName(), m_settings.format);
    setName(cleaned);
    const QString destination =
        ExportSheetModel::destinationPath(m_folder, cleaned, m_settings.format);

    // Asked before the timeline checks; a folder in the file's place is left to the export,
    // which refuses it with its own message.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        // `exists` follows symlinks, so a dangling link reports false; the `isSymLink` test makes
        // it ask then too. Only the first button, "Replace", goes on.
        SharedAlert alert;
        alert.message = ExportSheetModel::replaceMessage(destination);
        alert.informative = ExportSheetModel::replaceInformative(m_folder);
        alert.addButton(u"Replace"_s);
        alert.addButton(u"Cancel"_s);
        if (alert.run() != SharedAlert::firstButton)
            return;
    }

    // Commits any edit in progress first, so the snapshot taken next includes it; `project` is a
    // local value, and that value is what is checked and enqueued.
    m_model.commitLiveEdit();
    const Project project = m_model.committedProject();
    if (const std::optional<QString> problem =
            ExportSheetModel::timelineCheck(m_settings, project)) {
        // The sheet stays open with the message shown under the form until a later `start` passes.
        m_failure = problem;
        refresh();
        return;
    }
    m_model.setExportTarget(cleaned, m_folder);
    // The export runs on the model's queue; the sheet accepts right away and does not wait for the
    // export to finish.
    m_model.exports().enqueue(project, m_model.media(), m_settings, destination);
    accept();
}

// Return and Enter are consumed even while Export is disabled, so QDialog's default-button
// handling never acts on them.
void ExportSheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_export->isEnabled())
            start();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// `m_closing` guards against re-entry: if `setShowExport(false)` leads back to `done`, the nested
// call only forwards to QDialog. The player is stopped before the dialog closes.
void ExportSheet::done(int result) {
    if (!m_closing) {
        m_closing = true;
        m_player->stop();
        QDialog::done(result);
        m_model.setShowExport(false);
        m_closing = false;
        return;
    }
    QDialog::done(result);
}
