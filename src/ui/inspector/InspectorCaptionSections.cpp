// The caption face: "Caption" (the words of the one selected block) and "Style" (the look of
// every caption of the project).
#include "editor/EditorModel.h"
#include "editor/inspector/RowValue.h"
#include "media/Transcripts.h"
#include "ui/inspector/CaptionTextField.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/LabelRow.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SmallFields.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A wrapped plain-text note whose colour is registered with ThemeStore, starting with the faint
// text colour.
QLabel *captionNote(QWidget *parent) {
    auto *note = new QLabel(parent);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(Theme::font(10.5));
    ThemeStore::setColor(note, QPalette::WindowText, &Theme::textFaint);
    return note;
}

void noteColor(QLabel *note, ThemeStore::ThemeColor color) {
    ThemeStore::setColor(note, QPalette::WindowText, color);
}

// Builds one slider row of the Style section; when editing ends (onEditing with false) the model's
// live edit is committed, so changes made during a drag are committed when it stops.
ParamRow *styleRow(const QString &symbol, const QString &label, const QString &name, double lo,
                   double hi, QWidget *parent, EditorModel *model) {
    auto *row = new ParamRow(RowIcon::symbol(symbol), label, parent);
    row->setObjectName(name);
    row->setRange(lo, hi);
    row->setLabelWidth(52);
    row->setValueSize(11.5);
    row->onEditing = [model](bool on) {
        if (!on)
            model->commitLiveEdit();
    };
    return row;
}

} // namespace

// The text field is made lazily inside holder on the first update that finds one block, then
// reused through setBlock; the shared QPointer lets every later update see whether that field
// still exists.
void InspectorView::captionEntry(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    InspectorSection *section = entry.section;
    auto *holder = new QWidget(content);
    auto *holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    auto *note = captionNote(content);
    note->setObjectName(QStringLiteral("note"));
    note->setText(QStringLiteral("Corrections apply wherever this clip is used. Delete removes "
                                 "these words from the captions."));
    column->addWidget(holder);
    column->addWidget(note);
    auto field = std::make_shared<QPointer<CaptionTextField>>();
    entry.update = [this, section, holder, holderColumn, field](const PlannedSection &) {
        std::optional<CaptionBlock> only;
        int selected = 0;
        // Only a selection of exactly one id is looked at; selected counts the blocks carrying
        // that id, so the section shows only when exactly one block matches. A selected id found
        // in no block leaves only empty and hides the section.
        if (m_model.captionSelection().size() == 1)
            for (const CaptionBlock &b : m_model.captionBlocks())
                if (m_model.captionSelection().contains(b.id())) {
                    only = b;
                    ++selected;
                }
        const bool shown = only && selected == 1;
        // The contentless property is kept equal to the hidden state, for whatever reads the
        // section's properties.
        section->setProperty("contentless", !shown);
        section->setVisible(shown);
        if (!shown)
            return;
        if (!*field) {
            *field = new CaptionTextField(m_model, *only, holder);
            (*field)->setObjectName(QStringLiteral("captionText"));
            holderColumn->addWidget(*field);
        } else {
            (*field)->setBlock(*only);
        }
    };
    // A new transcript version refreshes the whole inspector so the field shows the corrected
    // words; section as context ends the connection when the section is destroyed.
    connect(&m_model, &EditorModel::transcriptVersionChanged, section, [this] { refresh(); });
}

void InspectorView::styleEntry(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    EditorModel *model = &m_model;
    // live and pause go straight to editCaptionStyle: sliders pass live only, colour wells live
    // and pause, the eyes neither.
    const auto edit = [model](bool live, bool pause, std::function<void(CaptionStyle &)> change) {
        model->editCaptionStyle(live, pause, change);
    };
    auto *size =
        styleRow(QStringLiteral("textformat.size"), QStringLiteral("Size"), QStringLiteral("size"),
                 CaptionStyle::minSize, CaptionStyle::maxSize, content, model);
    // Size is shown as a whole number and handed to roundTo with 0 places before it is stored.
    size->setFormat([](double v) { return QString::number(std::llround(v)); });
    size->onChange = [edit](double v) {
        edit(true, false, [&](CaptionStyle &s) { s.size = RowValue::roundTo(v, 0); });
    };
    auto *position = styleRow(QStringLiteral("arrow.up.and.down"), QStringLiteral("Position"),
                              QStringLiteral("position"), 10, 95, content, model);
    position->setFormat([](double v) { return QString::number(std::llround(v)) + u'%'; });
    position->onChange = [edit](double v) {
        // Position is stored as v / 100 passed through roundTo with 3, and update multiplies y by
        // 100 to show it, so the row's range of 10 to 95 maps to y from 0.10 to 0.95.
        edit(true, false, [&](CaptionStyle &s) { s.y = RowValue::roundTo(v / 100, 3); });
    };
    // The wells start from a default RGBA; update gives them the style's real colours.
    auto *textWell = new ColorField(RGBA{});
    textWell->setObjectName(QStringLiteral("textColor"));
    textWell->onChange = [edit](RGBA c) {
        edit(true, true, [&](CaptionStyle &s) { s.textColor = c; });
    };
    auto *textRow =
        new LabelRow(QStringLiteral("textformat"), QStringLiteral("Text"), textWell, 0, content);
    auto *highlightWell = new ColorField(RGBA{});
    highlightWell->setObjectName(QStringLiteral("highlightColor"));
    highlightWell->onChange = [edit](RGBA c) {
        edit(true, true, [&](CaptionStyle &s) { s.highlightColor = c; });
    };
    auto *highlightRow = new LabelRow(QStringLiteral("highlighter"),
                                      QStringLiteral("Word highlight"), highlightWell, 0, content);
    highlightRow->setObjectName(QStringLiteral("highlightRow"));
    auto *highlightEye = new CaptionEye(
        true, [edit] { edit(false, false, [](CaptionStyle &s) { s.highlight = !s.highlight; }); });
    highlightEye->setObjectName(QStringLiteral("highlightEye"));
    // The eyes sit 4 points closer to their labels than the row's spacing.
    highlightRow->insertBeforeSpace(highlightEye, -4);
    auto *outlineWell = new ColorField(RGBA{});
    outlineWell->setObjectName(QStringLiteral("outlineColor"));
    outlineWell->onChange = [edit](RGBA c) {
        edit(true, true, [&](CaptionStyle &s) { s.outlineColor = c; });
    };
    auto *outlineRow = new LabelRow(QStringLiteral("a.square"), QStringLiteral("Outline"),
                                    outlineWell, 0, content);
    outlineRow->setObjectName(QStringLiteral("outlineRow"));
    auto *outlineEye = new CaptionEye(
        true, [edit] { edit(false, false, [](CaptionStyle &s) { s.outline = !s.outline; }); });
    outlineEye->setObjectName(QStringLiteral("outlineEye"));
    outlineRow->insertBeforeSpace(outlineEye, -4);
    auto *status = captionNote(content);
    status->setObjectName(QStringLiteral("status"));
    // The order of this list is the top-to-bottom order of the section.
    for (QWidget *w : {static_cast<QWidget *>(size), static_cast<QWidget *>(position),
                       static_cast<QWidget *>(textRow), static_cast<QWidget *>(highlightRow),
                       static_cast<QWidget *>(outlineRow), static_cast<QWidget *>(status)})
        column->addWidget(w);
    // Listening takes precedence over an unsupported speech language; with neither, the text is
    // emptied and the label hidden.
    const auto showStatus = [this, status] {
        Transcripts &transcripts = Transcripts::shared();
        if (m_model.isListeningForCaptions()) {
            status->setText(QStringLiteral("Listening for what's said in the captioned clips…"));
            noteColor(status, &Theme::textFaint);
        } else if (const auto &language = transcripts.unsupportedLanguage()) {
            status->setText(*language +
                            QStringLiteral(" speech can't be transcribed on this computer yet. "
                                           "You can choose the speech language in Settings › "
                                           "General."));
            noteColor(status, &Theme::textDim);
        } else {
            status->setText({});
        }
        status->setVisible(!status->text().isEmpty());
    };
    // The status follows transcript changes between inspector updates too; status as context drops
    // both connections when the label is destroyed.
    connect(&Transcripts::shared(), &Transcripts::statesChanged, status, showStatus);
    connect(&Transcripts::shared(), &Transcripts::unsupportedLanguageChanged, status, showStatus);
    entry.update = [this, size, position, textWell, highlightWell, highlightRow, highlightEye,
                    outlineWell, outlineRow, outlineEye, showStatus](const PlannedSection &) {
        // With no captions in the project the controls are left as they were.
        if (!m_model.project().captions)
            return;
        const CaptionStyle &s = m_model.project().captions->style;
        size->setValue(s.size);
        position->setValue(s.y * 100);
        textWell->setColor(s.textColor);
        highlightWell->setColor(s.highlightColor);
        highlightEye->setOn(s.highlight);
        // Each row dims while its eye is off, so a disabled highlight or outline reads as
        // inactive.
        highlightRow->setDimmed(!s.highlight);
        outlineWell->setColor(s.outlineColor);
        outlineEye->setOn(s.outline);
        outlineRow->setDimmed(!s.outline);
        // Called here as well so the status is right whenever the section is updated, not only on
        // transcript signals.
        showStatus();
    };
}
