// The Text, Outline and Shadow sections of a lone text clip.
#include "editor/EditorModel.h"
#include "editor/inspector/TextEdits.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/LabelRow.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/TitleTextBox.h"
#include "ui/inspector/graphs/FontPicker.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Rounds to the nearest integer with std::llround, halves going away from zero, so 11.6 shows as
// "12" and 2.5 as "3". It is the default display format for every row made by textParamRow.
QString wholeText(double v) { return QString::number(std::llround(v)); }

// Builds a row with the shared text-row look: a 52-wide label, an 11.5 value size and whole-number
// display. The caller chooses the range, whether it is logarithmic, and the object name. The row
// is parented to parent, so Qt deletes it with that widget.
ParamRow *textParamRow(const QString &symbol, const QString &label, const QString &name, double lo,
                       double hi, bool logarithmic, QWidget *parent) {
    auto *row = new ParamRow(RowIcon::symbol(symbol), label, parent);
    row->setObjectName(name);
    row->setRange(lo, hi, logarithmic);
    row->setLabelWidth(52);
    row->setValueSize(11.5);
    row->setFormat(wholeText);
    return row;
}

// Ends the running live edit with the row's gesture.
void commitOnEnd(ParamRow *row, EditorModel *model) {
    // Replaces any earlier onEditing handler on the row. Nothing happens when the gesture starts;
    // when it ends (on == false), whatever live edit the model holds is committed.
    row->onEditing = [model](bool on) {
        if (!on)
            model->commitLiveEdit();
    };
}

// Attaches an opacity effect that starts fully opaque and returns it, so later updates can fade w
// without looking the effect up again. The effect is parented to w, and setGraphicsEffect replaces
// and deletes any effect w already had.
QGraphicsOpacityEffect *fadeable(QWidget *w) {
    auto *effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(1);
    w->setGraphicsEffect(effect);
    return effect;
}

// Copy always; Paste with a stored copy and the clip on an unlocked track.
SectionMenu textMenu(EditorModel &model, const QString &title, const Clip &clip) {
    // A fresh menu is built on each update, so Paste reflects the project as it stands at that
    // update.
    SectionMenu menu;
    menu.copyable = true;
    EditorModel *m = &model;
    // Copy captures the clip by value, so it stores the clip as it was when the menu was built,
    // not as it is at the moment of the click.
    menu.copy = [m, title, clip] { m->setSectionCopy(title, clip); };
    const QUuid id = clip.id;
    // Paste captures only the clip id, so it acts on whatever that clip is when clicked. If
    // canPasteSection refuses, menu.paste stays unset.
    if (model.canPasteSection(title, {id}))
        menu.paste = [m, title, id] { m->pasteSection(title, {id}); };
    return menu;
}

} // namespace

// Creates one section's widgets once, chosen by entry.kind. It then stores in entry.update a
// closure that refills those widgets from each new plan. The callbacks are reassigned on every
// update because they capture the current clip's id.
void InspectorView::textEntry(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    InspectorSection *section = entry.section;
    EditorModel *model = &m_model;
    // Resolves the first planned clip id through the project. It returns null when the plan lists
    // no clips or the clip is not found. In that case each update returns early and leaves the
    // previous values and callbacks in place.
    const auto current = [this](const PlannedSection &p) -> const Clip * {
        return p.clips.isEmpty() ? nullptr : m_model.project().findClip(p.clips.first());
    };
    switch (entry.kind) {
    case InspectorSectionKind::text: {
        auto *words = new TitleTextBox(content);
        words->setObjectName(QStringLiteral("words"));
        auto *font = new FontPicker;
        font->setObjectName(QStringLiteral("font"));
        font->setFixedWidth(150);
        auto *fontRow =
            new LabelRow(QStringLiteral("textformat"), QStringLiteral("Font"), font, 8, content);
        // Index 0 is Regular and 1 is Bold, with Regular preselected. The update maps t.bold to
        // this index, and pick maps index 1 back to bold through TextEdits::setBold.
        auto *weight = new Segments({QStringLiteral("Regular"), QStringLiteral("Bold")}, 0);
        weight->setObjectName(QStringLiteral("weight"));
        weight->setFixedWidth(150);
        auto *weightRow =
            new LabelRow(QStringLiteral("bold"), QStringLiteral("Weight"), weight, 8, content);
        // Size runs from 12 to 600 on a logarithmic range. Of this section's controls, only this
        // row commits its live edit at gesture end.
        auto *size = textParamRow(QStringLiteral("textformat.size"), QStringLiteral("Size"),
                                  QStringLiteral("size"), 12, 600, true, content);
        commitOnEnd(size, model);
        auto *color = new ColorField(RGBA{});
        color->setObjectName(QStringLiteral("color"));
        auto *colorRow = new LabelRow(QStringLiteral("paintpalette"), QStringLiteral("Color"),
                                      color, 0, content);
        // The order of this list sets the top-to-bottom order of the controls in the column.
        for (QWidget *w : {static_cast<QWidget *>(words), static_cast<QWidget *>(fontRow),
                           static_cast<QWidget *>(weightRow), static_cast<QWidget *>(size),
                           static_cast<QWidget *>(colorRow)})
            column->addWidget(w);
        entry.update = [this, section, current, words, font, weight, size, color,
                        model](const PlannedSection &p) {
            // Every value is written to its widget before that widget's new callback is installed.
            // Each callback captures the model pointer and the clip id by value.
            const Clip *clip = current(p);
            if (!clip)
                return;
            const QUuid id = clip->id;
            const TextStyle &t = clip->text;
            words->setText(t.string);
            words->onChange = [model, id](const QString &s) {
                TextEdits::style(*model, id, [&](TextStyle &x) { x.string = s; });
            };
            font->setSelection(t.fontName);
            font->onPick = [model, id](const QString &name) {
                TextEdits::style(*model, id, [&](TextStyle &x) { x.fontName = name; });
            };
            weight->setSelected(t.bold ? 1 : 0);
            weight->pick = [model, id](int i) { TextEdits::setBold(*model, id, i == 1); };
            size->setValue(t.size);
            // The size is passed through TextEdits::wholeNumber before it is stored in the style.
            size->onChange = [model, id](double v) {
                TextEdits::style(*model, id,
                                 [&](TextStyle &x) { x.size = TextEdits::wholeNumber(v); });
            };
            color->setColor(t.color);
            color->onChange = [model, id](RGBA c) {
                TextEdits::style(*model, id, [&](TextStyle &x) { x.color = c; });
            };
            section->setMenu(textMenu(m_model, QStringLiteral("Text"), *clip));
        };
        break;
    }
    case InspectorSectionKind::outline: {
        auto *color = new ColorField(RGBA{});
        color->setObjectName(QStringLiteral("color"));
        auto *colorRow = new LabelRow(QStringLiteral("paintpalette"), QStringLiteral("Color"),
                                      color, 0, content);
        auto *width = textParamRow(QStringLiteral("lineweight"), QStringLiteral("Width"),
                                   QStringLiteral("width"), 1, 40, false, content);
        commitOnEnd(width, model);
        // Only the width row is faded; the colour row is dimmed through its own setDimmed instead.
        auto *widthFade = fadeable(width);
        column->addWidget(colorRow);
        column->addWidget(width);
        // The eye lives in the section header. Each update rebinds its action to toggle the
        // outline of the current clip.
        auto *eye = new CaptionEye(false, {});
        section->setAccessory(eye);
        entry.update = [this, section, current, colorRow, color, width, widthFade, eye,
                        model](const PlannedSection &p) {
            const Clip *clip = current(p);
            if (!clip)
                return;
            const QUuid id = clip->id;
            // The on flag of the shown outline drives three things: the eye, the dimmed colour
            // row, and the width row at half opacity. The controls stay wired while faded, so
            // edits still reach TextEdits::outline.
            const TextOutline shown = TextEdits::shownOutline(clip->text);
            eye->setOn(shown.on);
            eye->setAction([model, id] { TextEdits::toggleOutline(*model, id); });
            colorRow->setDimmed(!shown.on);
            widthFade->setOpacity(shown.on ? 1 : 0.5);
            color->setColor(shown.color);
            color->onChange = [model, id](RGBA c) {
                TextEdits::outline(*model, id, [&](TextOutline &o) { o.color = c; });
            };
            width->setValue(shown.width);
            width->onChange = [model, id](double v) {
                TextEdits::outline(*model, id,
                                   [&](TextOutline &o) { o.width = TextEdits::wholeNumber(v); });
            };
            // The mark comes from hasOutline on the stored text, not from the shown values used
            // above.
            section->setMarked(clip->text.hasOutline());
            section->setMenu(textMenu(m_model, QStringLiteral("Outline"), *clip));
        };
        break;
    }
    default: {
        // The four shadow rows sit in one body widget, so a single opacity effect fades them
        // together. The layout uses zero margins and 8 spacing.
        auto *body = new QWidget(content);
        auto *rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        auto *color = new ColorField(RGBA{});
        color->setObjectName(QStringLiteral("color"));
        auto *colorRow =
            new LabelRow(QStringLiteral("paintpalette"), QStringLiteral("Color"), color, 0, body);
        auto *opacity =
            textParamRow(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Opacity"),
                         QStringLiteral("opacity"), 0, 100, false, body);
        // This overrides the whole-number format to add a percent sign, so 42.4 shows as "42%".
        opacity->setFormat([](double v) { return wholeText(v) + u'%'; });
        auto *blur = textParamRow(QStringLiteral("aqi.medium"), QStringLiteral("Blur"),
                                  QStringLiteral("blur"), 0, 60, false, body);
        auto *distance = textParamRow(QStringLiteral("arrow.down"), QStringLiteral("Distance"),
                                      QStringLiteral("distance"), 0, 60, false, body);
        // The three numeric rows commit on gesture end; the colour field gets no such handler.
        for (ParamRow *r : {opacity, blur, distance})
            commitOnEnd(r, model);
        rows->addWidget(colorRow);
        rows->addWidget(opacity);
        rows->addWidget(blur);
        rows->addWidget(distance);
        auto *bodyFade = fadeable(body);
        column->addWidget(body);
        auto *eye = new CaptionEye(false, {});
        section->setAccessory(eye);
        entry.update = [this, section, current, colorRow, color, opacity, blur, distance, bodyFade,
                        eye, model](const PlannedSection &p) {
            const Clip *clip = current(p);
            if (!clip)
                return;
            const QUuid id = clip->id;
            const TextShadow shown = TextEdits::shownShadow(clip->text);
            eye->setOn(shown.on);
            eye->setAction([model, id] { TextEdits::toggleShadow(*model, id); });
            colorRow->setDimmed(!shown.on);
            // With the shadow off, the whole body drops to 0.5 opacity, and the colour row inside
            // it is also dimmed.
            bodyFade->setOpacity(shown.on ? 1 : 0.5);
            color->setColor(shown.color);
            color->onChange = [model, id](RGBA c) {
                TextEdits::shadow(*model, id, [&](TextShadow &s) { s.color = c; });
            };
            // The row works in 0–100, so the stored opacity is multiplied by 100 for display (0.35
            // shows as 35%). Edits go back through opacityFromPercent.
            opacity->setValue(shown.opacity * 100);
            opacity->onChange = [model, id](double v) {
                TextEdits::shadow(*model, id, [&](TextShadow &s) {
                    s.opacity = TextEdits::opacityFromPercent(v);
                });
            };
            blur->setValue(shown.blur);
            blur->onChange = [model, id](double v) {
                TextEdits::shadow(*model, id,
                                  [&](TextShadow &s) { s.blur = TextEdits::wholeNumber(v); });
            };
            distance->setValue(shown.distance);
            distance->onChange = [model, id](double v) {
                TextEdits::shadow(*model, id,
                                  [&](TextShadow &s) { s.distance = TextEdits::wholeNumber(v); });
            };
            // As with the outline, the mark follows hasShadow on the stored text rather than the
            // shown shadow.
            section->setMarked(clip->text.hasShadow());
            section->setMenu(textMenu(m_model, QStringLiteral("Shadow"), *clip));
        };
        break;
    }
    }
}
