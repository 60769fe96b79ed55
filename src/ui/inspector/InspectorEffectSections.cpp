// The five picture-effect sections: Hue/Saturation (colour-range menu and three shift rows),
// Levels (histogram strip and Black, Midtones, White), Mask, Green Screen and Drop Shadow.
// Each shows the first clip that carries its effect, dims its rows while that clip's effect is
// off, and writes through EffectEdits.
#include "editor/inspector/EffectEdits.h"
#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/graphs/Histograms.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/graphs/HistogramFeed.h"
#include "ui/inspector/graphs/PictureWidgets.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using EffectEdits::Effect;

// Any kind other than the four named maps to dropShadow, so this must only be called for the
// effect sections.
Effect effectOf(InspectorSectionKind kind) {
    switch (kind) {
    case InspectorSectionKind::hueSaturation:
        return Effect::hueSaturation;
    case InspectorSectionKind::levels:
        return Effect::levels;
    case InspectorSectionKind::mask:
        return Effect::mask;
    case InspectorSectionKind::greenScreen:
        return Effect::greenScreen;
    default:
        return Effect::dropShadow;
    }
}

QLabel *effectLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(11.5));
    return label;
}

void paintLabel(QLabel *label, ThemeStore::ThemeColor color) {
    ThemeStore::setColor(label, QPalette::WindowText, color);
}

// Icon, label, a spacer and a trailing control, as the rows without a slider are laid out.
QWidget *effectLine(QWidget *icon, QLabel *label, QWidget *trailing, QWidget *parent) {
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The pieces are re-parented to the line here, so callers may create them without a parent.
    icon->setParent(line);
    icon->setFixedWidth(18);
    label->setParent(line);
    trailing->setParent(line);
    row->addWidget(icon);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(trailing);
    return line;
}

// The colour row's icon, faint while the shadow is off.
class EffectIcon : public QWidget {
  public:
    EffectIcon(const QString &symbol, QWidget *parent = nullptr)
        : QWidget(parent), m_symbol(symbol) {}
    void setFaint(bool faint) {
        m_faint = faint;
        update();
    }
    QSize sizeHint() const override { return {18, 16}; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        // A 12 by 12 icon centred in the widget, drawn in the faint text colour while faint and
        // the dim one otherwise.
        IconSet::paint(p, QRectF(c.x() - 6, c.y() - 6, 12, 12), m_symbol,
                       m_faint ? Theme::textFaint() : Theme::textDim());
    }

  private:
    QString m_symbol;
    bool m_faint = false;
};

// The veil over the drop shadow's colour well while the shadow is off; clicks pass through.
class EffectVeil : public QWidget {
  public:
    explicit EffectVeil(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Filtering the parent's events keeps the veil sized to cover it after every resize.
        parent->installEventFilter(this);
    }
    void setOpacity(double opacity) {
        m_opacity = opacity;
        update();
    }
    double opacity() const { return m_opacity; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // Returning false lets the parent still handle its own events.
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        // At zero opacity nothing is painted, so the well shows untouched.
        if (m_opacity <= 0)
            return;
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.fillRect(rect(), Theme::panel());
    }

  private:
    double m_opacity = 0;
};

} // namespace

// Builds the section for the effect named by entry.kind: shared slider rows plus, for some
// effects, one extra control. Pointers for controls the effect does not use stay null, and update
// checks each before use.
void InspectorView::fillEffect(Entry &entry, QWidget *content) {
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    InspectorSection *section = entry.section;
    EditorModel *model = &m_model;
    const Effect effect = effectOf(entry.kind);

    auto *group = new QWidget(content);
    group->setObjectName(QStringLiteral("rows"));
    auto *rowsColumn = new QVBoxLayout(group);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(8);
    // One opacity effect on the group dims every row at once, while the note below stays outside
    // it.
    auto *dim = new QGraphicsOpacityEffect(group);
    dim->setOpacity(1);
    group->setGraphicsEffect(dim);
    column->addWidget(group);

    MenuField *rangeMenu = nullptr;
    LevelsHistogram *histogram = nullptr;
    HistogramFeed *feed = nullptr;
    // Shared by the timer and update: the id of the clip the histogram follows, empty until the
    // first update sets it.
    auto levelsFirst = std::make_shared<std::optional<QUuid>>();
    Segments *screen = nullptr;
    ColorField *well = nullptr;
    EffectVeil *veil = nullptr;
    EffectIcon *wellIcon = nullptr;
    QLabel *wellLabel = nullptr;
    QLabel *note = nullptr;

    // Only one branch runs, so a section has at most one extra control; Mask gets none.
    if (effect == Effect::hueSaturation) {
        auto *label = effectLabel(QStringLiteral("Colors"), group);
        paintLabel(label, &Theme::text);
        rangeMenu = new MenuField({}, 28);
        rangeMenu->setObjectName(QStringLiteral("range"));
        rangeMenu->setFixedWidth(150);
        rowsColumn->addWidget(
            effectLine(new RowIconView(RowIcon::symbol(QStringLiteral("paintpalette"))), label,
                       rangeMenu, group));
    } else if (effect == Effect::levels) {
        histogram = new LevelsHistogram(group);
        histogram->setObjectName(QStringLiteral("histogram"));
        feed = new HistogramFeed(m_model.media(), histogram);
        feed->setObjectName(QStringLiteral("feed"));
        rowsColumn->addWidget(histogram);
        // The model announces no playhead moves: the strip looks for a new frame under the
        // playhead a few times a second while it is shown.
        auto *follow = new QTimer(histogram);
        follow->setInterval(250);
        QObject::connect(follow, &QTimer::timeout, histogram, [this, histogram, feed, levelsFirst] {
            // The timer does nothing while the strip is hidden or before any update has chosen a
            // clip.
            if (!histogram->isVisible() || !*levelsFirst)
                return;
            const Clip *c = m_model.project().findClip(**levelsFirst);
            // It also stops if that clip has left the project or lost its levels since.
            if (!c || !c->levels)
                return;
            const auto frame = histogramFrame(*c, m_model.playhead());
            // A frame is loaded only when its key differs from the one shown, so a still playhead
            // causes no reloads.
            if (frame && frame->key != histogram->frameKey()) {
                histogram->setFrameKey(frame->key);
                feed->load(*c, *frame);
            }
        });
        follow->start();
    } else if (effect == Effect::greenScreen) {
        auto *label = effectLabel(QStringLiteral("Screen"), group);
        paintLabel(label, &Theme::text);
        // Segment 0 is Green and 1 is Blue; update selects 1 when the clip's key is blue.
        screen = new Segments({QStringLiteral("Green"), QStringLiteral("Blue")}, 0);
        screen->setObjectName(QStringLiteral("screen"));
        screen->setFixedWidth(150);
        rowsColumn->addWidget(
            effectLine(new RowIconView(RowIcon::symbol(QStringLiteral("rectangle.inset.filled"))),
                       label, screen, group));
    } else if (effect == Effect::dropShadow) {
        wellLabel = effectLabel(QStringLiteral("Color"), group);
        wellIcon = new EffectIcon(QStringLiteral("paintpalette"));
        well = new ColorField(RGBA::black());
        well->setObjectName(QStringLiteral("color"));
        // The veil is a child of the well, so it is drawn over it.
        veil = new EffectVeil(well);
        veil->setObjectName(QStringLiteral("veil"));
        rowsColumn->addWidget(effectLine(wellIcon, wellLabel, well, group));
    }

    QList<ParamRow *> rows;
    // Rows are created once from the specs of an empty Clip with the master range, which fixes
    // their count, icons, labels and formats; update takes ranges and values from the real clip
    // and pairs rows with specs by index up to the shorter list.
    for (const EffectEdits::EffectRow &spec :
         EffectEdits::rows(effect, Clip(), HueSaturation::Range::master)) {
        auto *row = new ParamRow(RowIcon::symbol(spec.icon), spec.label, group);
        row->setObjectName(spec.name);
        row->setLabelWidth(spec.labelWidth);
        row->setValueSize(11.5);
        row->setFormat(spec.text);
        rows.append(row);
        rowsColumn->addWidget(row);
    }

    // The note goes into content, not the dimmed group, so it keeps full opacity while the effect
    // is off.
    if (effect == Effect::dropShadow) {
        note = new QLabel(EffectEdits::shadowNote(), content);
        note->setObjectName(QStringLiteral("note"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setFont(Theme::font(10.5));
        paintLabel(note, &Theme::textFaint);
        column->addWidget(note);
    }

    auto *eye = new CaptionEye(true, {});
    eye->setObjectName(QStringLiteral("eye"));
    section->setAccessory(eye);

    entry.update = [this, section, model, effect, dim, rows, eye, rangeMenu, histogram, feed,
                    levelsFirst, screen, well, veil, wellIcon, wellLabel,
                    note](const PlannedSection &planned) {
        QList<Clip> given;
        for (const QUuid &id : planned.clips)
            if (const Clip *c = m_model.project().findClip(id))
                given.append(*c);
        const QList<Clip> clips = EffectEdits::sectionClips(given, effect);
        if (clips.isEmpty())
            return;
        // The first clip supplies every value shown, while edits go to the ids of all section
        // clips.
        const Clip first = clips.first();
        const IDSet ids = InspectorEdits::idSet(clips);
        const bool on = EffectEdits::isOn(first, effect);
        dim->setOpacity(on ? 1 : 0.5);
        eye->setOn(on);
        // The actions are set again on each update so they hold the current ids.
        eye->setAction([model, effect, ids] { EffectEdits::toggleEye(*model, effect, ids); });
        section->setMenu(EffectEdits::menu(m_model, effect, clips));

        // Specs now come from the first clip and the range picked in the range menu, so
        // Hue/Saturation rows show that range's values.
        const QList<EffectEdits::EffectRow> specs = EffectEdits::rows(effect, first, m_hueRange);
        for (qsizetype i = 0; i < rows.size() && i < specs.size(); ++i) {
            ParamRow *row = rows[i];
            const EffectEdits::EffectRow &spec = specs[i];
            row->setRange(spec.lo, spec.hi);
            row->setValue(spec.shown);
            // Slider changes edit live and are committed when editing ends.
            row->onEditing = [model](bool editing) {
                if (!editing)
                    model->commitLiveEdit();
            };
            row->onChange = [model, ids, write = spec.write](double v) {
                model->liveEdit(false, [&](Project &p) { write(p, ids, v); });
            };
        }

        if (rangeMenu) {
            // A clip without HueSaturation uses a default one to title the menu items.
            const HueSaturation shown = first.hueSaturation.value_or(HueSaturation());
            rangeMenu->setLabel(HueSaturation::title(m_hueRange));
            QPointer<InspectorView> self(this);
            rangeMenu->content = [self, shown](QMenu &menu) {
                for (HueSaturation::Range range : HueSaturation::allRanges) {
                    QAction *a = menu.addAction(EffectEdits::rangeItemTitle(range, shown));
                    // Picking a range edits nothing: it only sets m_hueRange and refreshes, so the
                    // rows rebind to that range. self guards against the view being gone when the
                    // action fires.
                    QObject::connect(a, &QAction::triggered, &menu, [self, range] {
                        if (!self)
                            return;
                        self->m_hueRange = range;
                        self->refresh();
                    });
                }
            };
        }
        if (histogram) {
            const LevelsAdjust l = *first.levels;
            histogram->setValues(l.black, l.white, l.midtoneLevel());
            *levelsFirst = first.id;
            if (const auto frame = histogramFrame(first, m_model.playhead())) {
                histogram->setFrameKey(frame->key);
                feed->load(first, *frame);
            }
            const QUuid firstID = first.id;
            histogram->onChange = [model, ids](std::optional<double> b, std::optional<double> w) {
                model->liveEdit(false,
                                [&](Project &p) { EffectEdits::setLevelsEnds(p, ids, b, w); });
            };
            // The mid level is set against the first clip's levels read from the project inside
            // the edit, not from the copy taken at this update.
            histogram->onMid = [model, ids, firstID](double level) {
                model->liveEdit(false, [&](Project &p) {
                    if (const Clip *f = p.findClip(firstID); f && f->levels)
                        EffectEdits::setLevelsMid(p, ids, *f->levels, level);
                });
            };
            histogram->onEnd = [model] { model->commitLiveEdit(); };
        }
        if (screen) {
            screen->setSelected(first.greenScreen->blue ? 1 : 0);
            screen->pick = [model, ids](int index) {
                // The screen choice commits at once rather than live; index 1, Blue, stores blue
                // as true.
                model->commitEdit([&](Project &p) { EffectEdits::setKeyBlue(p, ids, index == 1); });
            };
        }
        if (well) {
            well->setColor(first.dropShadow->color);
            // While off, the well is disabled and covered by the veil at 0.62 opacity, and its
            // icon and label turn faint.
            well->setEnabled(on);
            veil->setOpacity(on ? 0 : 0.62);
            wellIcon->setFaint(!on);
            paintLabel(wellLabel, on ? &Theme::text : &Theme::textFaint);
            well->onChange = [model, ids](RGBA c) {
                model->liveEdit(false, [&](Project &p) { EffectEdits::setShadowColor(p, ids, c); });
            };
            // Whether the note shows is decided by EffectEdits from the first clip.
            note->setVisible(EffectEdits::showsShadowNote(first));
        }
    };
}
