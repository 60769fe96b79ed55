// The Transitions section and the fade sections ("Fade", "Video fade", "Audio fade").
#include "editor/EditorModel.h"
#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/TransitionRows.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/graphs/CurveMenu.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Formats seconds with two decimals and an "s" suffix, e.g. 1.5 becomes "1.50s"; it is the value
// text of every row secondsRow builds.
QString secondsText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", v);
    return QString::fromUtf8(text);
}

// A plain-text, word-wrapped label whose colour is bound through ThemeStore to the
// Theme::textFaint accessor rather than fixed; the Transitions empty line uses size 10.5 and each
// edge note size 10.
QLabel *fadeNote(double size, QWidget *parent) {
    auto *note = new QLabel(parent);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(Theme::font(size));
    ThemeStore::setColor(note, QPalette::WindowText, &Theme::textFaint);
    return note;
}

// Builds a seconds-valued ParamRow with the shared 52-point label column but no range, so each
// caller sets one: 0.1–5 for Length, 0 to the first clip's limit for the fade rows.
ParamRow *secondsRow(RowIcon icon, const QString &label, const QString &name, QWidget *parent) {
    auto *row = new ParamRow(std::move(icon), label, parent);
    row->setObjectName(name);
    row->setLabelWidth(52);
    row->setValueSize(11.5);
    row->setFormat(secondsText);
    return row;
}

// One edge of the Transitions section: its kind line, note and Length row.
struct EdgeRow {
    // Holds the whole edge; showEdgeRow hides it when the plan has no row for this edge.
    QWidget *box = nullptr;
    MenuField *kind = nullptr;
    QLabel *note = nullptr;
    ParamRow *length = nullptr;
};

// Lays out one edge but wires nothing: the widgets are made once per section, and showEdgeRow
// attaches the kind menu and Length callbacks on each update so they act on the current selection.
// The box's object name is the label, "In" or "Out".
EdgeRow makeEdgeRow(const QString &label, QWidget *parent, EditorModel *model) {
    EdgeRow row;
    row.box = new QWidget(parent);
    row.box->setObjectName(label);
    auto *column = new QVBoxLayout(row.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *line = new QWidget(row.box);
    line->setFixedHeight(28);
    auto *h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // "In" gets the plain arrow icon; any other label gets the compact one.
    h->addWidget(
        new RowIconView(RowIcon::symbol(label == QStringLiteral("In")
                                            ? QStringLiteral("arrow.right.to.line")
                                            : QStringLiteral("arrow.right.to.line.compact")),
                        line));
    auto *text = new QLabel(label, line);
    text->setFont(Theme::font(11.5));
    text->setFixedWidth(52);
    h->addWidget(text);
    row.kind = new MenuField({}, 26, line);
    row.kind->setObjectName(QStringLiteral("kind"));
    // Stretch 1 lets the kind menu take the width left after the icon and the 52-point label.
    h->addWidget(row.kind, 1);
    column->addWidget(line);
    row.note = fadeNote(10, row.box);
    row.note->setObjectName(QStringLiteral("note"));
    row.note->setContentsMargins(26, 0, 0, 0);
    column->addWidget(row.note);
    row.length = secondsRow(RowIcon::symbol(QStringLiteral("timer")), QStringLiteral("Length"),
                            QStringLiteral("length"), row.box);
    row.length->setRange(0.1, 5.0);
    column->addWidget(row.length);
    Q_UNUSED(model);
    return row;
}

// A null plan hides the box and leaves its earlier callbacks in place. Otherwise the ids and the
// picked duration are copied into fresh callbacks, so menu and Length edits act on the selection
// of the update that installed them.
void showEdgeRow(const EdgeRow &row, const TransitionRow *plan, EditorModel *model) {
    row.box->setVisible(plan != nullptr);
    if (!plan)
        return;
    const IDSet ids = plan->ids;
    const double picked = plan->pickedDuration();
    row.kind->setLabel(plan->transition ? title(plan->transition->kind) : QStringLiteral("None"));
    // "None" clears the kind with duration 0, and each kind in allTransitionKinds passes the
    // plan's picked duration; the connections use the menu as context object, so they end when the
    // menu is destroyed.
    row.kind->content = [model, ids, picked](QMenu &m) {
        QObject::connect(m.addAction(QStringLiteral("None")), &QAction::triggered, &m,
                         [model, ids] { TransitionEdits::pickKind(*model, ids, std::nullopt, 0); });
        m.addSeparator();
        for (TransitionKind k : allTransitionKinds)
            QObject::connect(
                m.addAction(title(k)), &QAction::triggered, &m,
                [model, ids, picked, k] { TransitionEdits::pickKind(*model, ids, k, picked); });
    };
    row.note->setText(plan->note);
    row.note->setVisible(!plan->note.isEmpty());
    row.length->setVisible(plan->transition.has_value());
    // Without a transition the Length row is hidden and keeps its previous value and callbacks.
    if (!plan->transition)
        return;
    row.length->setValue(plan->transition->duration);
    row.length->onChange = [model, ids](double v) { TransitionEdits::setDuration(*model, ids, v); };
    // Only the end of editing is acted on, calling endDuration for the same ids that setDuration
    // received while the value changed.
    row.length->onEditing = [model, ids](bool on) {
        if (!on)
            TransitionEdits::endDuration(*model, ids);
    };
}

} // namespace

// Builds the Transitions section: an empty line above an In and an Out edge. Each update rebuilds
// a TransitionSection from the planned clip ids that still exist, hides the whole section and sets
// "contentless" when it is not to be shown, and otherwise fills the empty line, both edges and the
// mark from the plan.
void InspectorView::transitionsEntry(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    EditorModel *model = &m_model;
    InspectorSection *section = entry.section;
    auto *empty = fadeNote(10.5, content);
    empty->setObjectName(QStringLiteral("none"));
    column->addWidget(empty);
    const EdgeRow in = makeEdgeRow(QStringLiteral("In"), content, model);
    const EdgeRow out = makeEdgeRow(QStringLiteral("Out"), content, model);
    column->addWidget(in.box);
    column->addWidget(out.box);
    entry.update = [this, section, empty, in, out, model](const PlannedSection &p) {
        QList<Clip> pictures;
        for (const QUuid &id : p.clips)
            if (const Clip *c = m_model.project().findClip(id))
                pictures.append(*c);
        const TransitionSection plan = TransitionSection::make(m_model.project(), pictures);
        section->setProperty("contentless", !plan.shown);
        section->setVisible(plan.shown);
        if (!plan.shown)
            return;
        empty->setText(plan.emptyLine);
        empty->setVisible(!plan.emptyLine.isEmpty());
        const TransitionRow *inRow = nullptr, *outRow = nullptr;
        // A row labelled "In" fills the In edge and any other label the Out edge; if two rows land
        // on one edge the later wins, and an edge with no row gets null and is hidden.
        for (const TransitionRow &r : plan.rows)
            (r.label == QStringLiteral("In") ? inRow : outRow) = &r;
        showEdgeRow(in, inRow, model);
        showEdgeRow(out, outRow, model);
        section->setMarked(plan.marked);
    };
}

// Builds a fade section with Fade In and Fade Out rows, each with a curve menu at its trailing
// end; clipEntry uses it for both the video and audio fade kinds. The title is captured because
// copy and paste are keyed by it. Each update shows the first existing planned clip, while every
// edit applies to the ids of all of them.
void InspectorView::fadeEntry(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    EditorModel *model = &m_model;
    InspectorSection *section = entry.section;
    const QString title = section->title();
    auto *fadeIn =
        secondsRow(RowIcon::fadeIn(), QStringLiteral("Fade In"), QStringLiteral("fadeIn"), content);
    auto *fadeOut = secondsRow(RowIcon::fadeOut(), QStringLiteral("Fade Out"),
                               QStringLiteral("fadeOut"), content);
    auto *inCurve = new CurveMenu;
    inCurve->setObjectName(QStringLiteral("fadeInCurve"));
    inCurve->setRising(true);
    auto *outCurve = new CurveMenu;
    outCurve->setObjectName(QStringLiteral("fadeOutCurve"));
    outCurve->setRising(false);
    fadeIn->setTrailing(inCurve);
    fadeOut->setTrailing(outCurve);
    // Both rows commit the pending live edit when editing ends; the changes themselves reach the
    // model through liveEdit in onChange.
    for (ParamRow *r : {fadeIn, fadeOut}) {
        r->onEditing = [model](bool on) {
            if (!on)
                model->commitLiveEdit();
        };
        column->addWidget(r);
    }
    entry.update = [this, section, title, fadeIn, fadeOut, inCurve, outCurve,
                    model](const PlannedSection &p) {
        QList<Clip> clips;
        for (const QUuid &id : p.clips)
            if (const Clip *c = m_model.project().findClip(id))
                clips.append(*c);
        // With no clip left, the rows keep what the previous update showed.
        if (clips.isEmpty())
            return;
        const Clip first = clips.first();
        const IDSet ids = InspectorEdits::idSet(clips);
        // Both fades get the same upper bound, taken from the first clip only.
        const double end = FadeEdits::rangeEnd(first);
        fadeIn->setRange(0, end);
        fadeOut->setRange(0, end);
        fadeIn->setValue(first.fadeIn);
        fadeOut->setValue(first.fadeOut);
        fadeIn->onChange = [model, ids](double v) {
            model->liveEdit(false, [&](Project &pr) { FadeEdits::setFadeIn(pr, ids, v); });
        };
        fadeOut->onChange = [model, ids](double v) {
            model->liveEdit(false, [&](Project &pr) { FadeEdits::setFadeOut(pr, ids, v); });
        };
        inCurve->setSelection(first.fadeInShape());
        outCurve->setSelection(first.fadeOutShape());
        // A curve menu is active only while its fade is above zero: fadeIn 0 with fadeOut 0.5
        // leaves the in curve inactive and the out curve active.
        inCurve->setActive(first.fadeIn > 0);
        outCurve->setActive(first.fadeOut > 0);
        inCurve->onPick = [model, ids](FadeCurve c) {
            model->commitEdit([&](Project &pr) { FadeEdits::setCurve(pr, ids, true, c); });
        };
        outCurve->onPick = [model, ids](FadeCurve c) {
            model->commitEdit([&](Project &pr) { FadeEdits::setCurve(pr, ids, false, c); });
        };
        const bool faded = first.fadeIn > 0 || first.fadeOut > 0;
        section->setMarked(faded);
        SectionMenu menu;
        menu.copyable = true;
        menu.resettable = true;
        // Copy is offered only for a single clip, since the copy is taken from one clip; paste
        // depends on what the model holds under this title for these ids.
        if (clips.size() == 1)
            menu.copy = [model, title, first] { model->setSectionCopy(title, first); };
        if (m_model.canPasteSection(title, ids))
            menu.paste = [model, title, ids] { model->pasteSection(title, ids); };
        if (faded)
            menu.reset = [model, ids] {
                model->commitEdit([&](Project &pr) { FadeEdits::clearFades(pr, ids); });
            };
        section->setMenu(menu);
    };
}
