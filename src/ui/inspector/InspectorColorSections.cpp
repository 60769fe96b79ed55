// The Color section: three wheels with their level lines, the five adjustment rows, the Look
// row with its menu and the Intensity row while a look is set. Every control writes through
// the grade change of ColorEdits.
#include "editor/inspector/ColorEdits.h"
#include "editor/inspector/InspectorEdits.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/LookChooser.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/graphs/PictureWidgets.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Pairs a wheel's title with pointers to the ColorGrade members it shows and edits, so one loop
// can build, show and write all three wheels.
struct ColorWheelField {
    QString title;
    WheelPoint ColorGrade::*point;
    double ColorGrade::*level;
};

// The order here is the left-to-right order of the wheels and the index pairing used in update.
const std::array<ColorWheelField, 3> colorWheelFields{{
    {QStringLiteral("Shadows"), &ColorGrade::shadows, &ColorGrade::shadowsLevel},
    {QStringLiteral("Midtones"), &ColorGrade::midtones, &ColorGrade::midtonesLevel},
    {QStringLiteral("Highlights"), &ColorGrade::highlights, &ColorGrade::highlightsLevel},
}};

// Builds one slider row from a GradeRow spec; its object name is the label in lower case.
ParamRow *colorRow(const ColorEdits::GradeRow &spec, QWidget *parent) {
    auto *row = new ParamRow(RowIcon::symbol(spec.icon), spec.label, parent);
    row->setObjectName(spec.label.toLower());
    row->setRange(spec.lo, spec.hi);
    row->setFormat(spec.text);
    row->setLabelWidth(52);
    row->setValueSize(11.5);
    return row;
}

QLabel *colorLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(11.5));
    ThemeStore::setColor(label, QPalette::WindowText, &Theme::text);
    return label;
}

} // namespace

// Widgets are built once here; update rebinds their values and callbacks on every plan, because
// the clip ids they write to change with the selection.
void InspectorView::fillColor(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    InspectorSection *section = entry.section;
    EditorModel *model = &m_model;

    auto *wheelRow = new QWidget(content);
    auto *wheels = new QHBoxLayout(wheelRow);
    wheels->setContentsMargins(0, 4, 0, 4);
    wheels->setSpacing(0);
    QList<ColorWheel *> wheelViews;
    for (const ColorWheelField &f : colorWheelFields) {
        auto *wheel = new ColorWheel(f.title, wheelRow);
        wheel->setObjectName(f.title.toLower());
        wheels->addWidget(wheel, 1, Qt::AlignTop);
        wheelViews.append(wheel);
    }
    column->addWidget(wheelRow);

    QList<ParamRow *> rows;
    for (const ColorEdits::GradeRow &spec : ColorEdits::adjustmentRows()) {
        rows.append(colorRow(spec, content));
        column->addWidget(rows.last());
    }

    auto *lookRow = new QWidget(content);
    lookRow->setFixedHeight(28);
    auto *look = new QHBoxLayout(lookRow);
    look->setContentsMargins(0, 0, 0, 0);
    look->setSpacing(8);
    auto *lookIcon = new RowIconView(RowIcon::symbol(QStringLiteral("camera.filters")), lookRow);
    lookIcon->setFixedWidth(18);
    auto *lookLabel = colorLabel(QStringLiteral("Look"), lookRow);
    lookLabel->setFixedWidth(52);
    auto *lookMenu = new MenuField({}, 26, lookRow);
    lookMenu->setObjectName(QStringLiteral("look"));
    look->addWidget(lookIcon);
    look->addWidget(lookLabel);
    look->addWidget(lookMenu, 1);
    column->addWidget(lookRow);

    auto *intensity = colorRow(ColorEdits::intensityRow(), content);
    column->addWidget(intensity);

    // The eye starts with an empty action; each update gives it one bound to the current clips.
    auto *eye = new CaptionEye(true, {});
    eye->setObjectName(QStringLiteral("eye"));
    section->setAccessory(eye);

    entry.update = [this, section, model, wheelViews, rows, lookMenu, intensity,
                    eye](const PlannedSection &planned) {
        QList<Clip> clips;
        for (const QUuid &id : planned.clips)
            if (const Clip *c = m_model.project().findClip(id))
                clips.append(*c);
        // When none of the planned clips is still in the project, the controls keep their previous
        // state and callbacks.
        if (clips.isEmpty())
            return;
        const IDSet ids = InspectorEdits::idSet(clips);
        const ColorGrade shown = ColorEdits::shownGrade(clips);
        const auto commitLive = [model](bool editing) {
            if (!editing)
                model->commitLiveEdit();
        };

        // Wheel i pairs with colorWheelFields[i], since both were filled in the same order.
        for (qsizetype i = 0; i < wheelViews.size(); ++i) {
            ColorWheel *wheel = wheelViews[i];
            const ColorWheelField f = colorWheelFields[size_t(i)];
            wheel->setPoint(shown.*f.point);
            wheel->setLevel(shown.*f.level);
            wheel->onChange = [model, ids, f](WheelPoint p) {
                ColorEdits::liveGrade(*model, ids, [&](ColorGrade &g) { g.*f.point = p; });
            };
            wheel->onLevel = [model, ids, f](double v) {
                ColorEdits::liveGrade(*model, ids, [&](ColorGrade &g) { g.*f.level = v; });
            };
            // Point and level changes edit live; onEnd commits what the drag accumulated.
            wheel->onEnd = [model] { model->commitLiveEdit(); };
        }

        // bind captures shown and commitLive by reference, which holds because it is only called
        // within this update.
        const auto bind = [&](ParamRow *row, const ColorEdits::GradeRow &spec) {
            row->setValue(spec.shown(shown));
            row->onEditing = commitLive;
            row->onChange = [model, ids, write = spec.write](double v) {
                ColorEdits::liveGrade(*model, ids, [&](ColorGrade &g) { write(g, v); });
            };
        };
        // rows were made from adjustmentRows in this order, so index i meets the same spec it was
        // built from.
        for (qsizetype i = 0; i < rows.size(); ++i)
            bind(rows[i], ColorEdits::adjustmentRows()[i]);
        bind(intensity, ColorEdits::intensityRow());
        intensity->setVisible(shown.look.has_value());

        lookMenu->setLabel(shown.lookTitle());
        // The menu content runs later, when the menu opens, so the view is held weakly through a
        // QPointer.
        QPointer<InspectorView> self(this);
        lookMenu->content = [self, model, ids](QMenu &menu) {
            const QStringList titles = ColorEdits::lookTitles();
            for (qsizetype i = 0; i < titles.size(); ++i) {
                // The first title stands for no look (value stays nullopt) and a separator sets it
                // apart; every later title sets look to itself. With three titles, the first
                // clears the look and the second and third set it to their own names.
                if (i == 1)
                    menu.addSeparator();
                std::optional<QString> value;
                if (i > 0)
                    value = titles[i];
                QAction *a = menu.addAction(titles[i]);
                QObject::connect(a, &QAction::triggered, &menu, [model, ids, value] {
                    // Choosing a look commits at once rather than editing live.
                    ColorEdits::commitGrade(*model, ids, [&](ColorGrade &g) { g.look = value; });
                });
            }
            menu.addSeparator();
            QAction *load = menu.addAction(ColorEdits::loadTitle());
            QObject::connect(load, &QAction::triggered, &menu, [self, model, ids] {
                const QString path = LookChooser::choose(self);
                // An empty path loads nothing.
                if (!path.isEmpty())
                    ColorEdits::loadCube(*model, ids, path);
            });
        };

        // The eye is on only when no clip has the grade turned off.
        eye->setOn(!ColorEdits::anyOff(clips));
        // clips is captured by value, so the toggle acts on the clips as this update saw them.
        eye->setAction([model, clips] { ColorEdits::toggleEye(*model, clips); });
        section->setMenu(ColorEdits::menu(m_model, clips));
    };
}
