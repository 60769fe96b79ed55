/*
 * Builds the timeline's toolbar and the In/Out readout inside it, and keeps both in step with the
 * model. The constructor makes two tool keys, two text actions, the readout and one toggle chip
 * per model switch. It then connects model signals to refresh(), which sets each button's on and
 * enabled state, and shortcut changes to refreshHelp(), which rebuilds tooltips from the bound
 * keys. The chip order in the constructor, in refreshHelp's table and in refresh's states array
 * must match, as all three are walked by index. Buttons paint from theme colours blended by an
 * animated hover value.
 */
#include "ui/timeline/TimelineToolbar.h"

#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <optional>

// Tooltip text is the title, then the keys in parentheses joined by "or", then ": " and the extra
// text. With keys A and B and no extra text it reads "Title (A or B)". With no keys and no extra
// text it is the title alone.
QString keyHelp(const QString &title, const QList<KeyCombo> &keys, const QString &more) {
    QStringList shown;
    for (const KeyCombo &key : keys)
        shown.append(key.display());
    QString help = title;
    if (!shown.isEmpty())
        help += QStringLiteral(" (") + shown.join(QStringLiteral(" or ")) + QLatin1Char(')');
    if (!more.isEmpty())
        help += QStringLiteral(": ") + more;
    return help;
}

// Names the defaults at the positions in `picked` that are still bound, in that order, skipping
// positions past the defaults. If none qualify it falls back to the first bound combo. With
// nothing bound it returns an empty list, so the tooltip shows no keys.
QList<KeyCombo> namedKeys(ShortcutAction action, std::initializer_list<int> picked) {
    const QList<KeyCombo> bound = ShortcutStore::shared().combos(action);
    const QList<KeyCombo> &defaults = ShortcutActions::defaults(action);
    QList<KeyCombo> keys;
    for (int i : picked)
        if (i < defaults.size() && bound.contains(defaults[i]))
            keys.append(defaults[i]);
    if (keys.isEmpty() && !bound.isEmpty())
        keys.append(bound.first());
    return keys;
}

namespace {

// Blends each channel, alpha included, linearly: t = 0 gives a, t = 1 gives b, t = 0.5 the
// midpoint. Called with the hover value so colours move toward b as the pointer arrives.
QColor mixed(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A plain text button of the readout.
class ReadoutItem : public QAbstractButton {
  public:
    ReadoutItem(QString label, QWidget *parent) : QAbstractButton(parent), m_label(label) {
        setCursor(Qt::PointingHandCursor);
    }
    // A new time can change the width, so updateGeometry lets the layout ask sizeHint again before
    // the repaint.
    void setTime(const QString &time) {
        m_time = time;
        updateGeometry();
        update();
    }
    // Width is the label in the UI font, a 5-pixel gap and the time in the monospaced font.
    // paintEvent uses the same fonts and gap, so the text fits the hint.
    QSize sizeHint() const override {
        const QFontMetrics a(Theme::font(11, QFont::Medium));
        const QFontMetrics b(Theme::mono(11, QFont::Medium));
        return {a.horizontalAdvance(m_label) + 5 + b.horizontalAdvance(m_time), 24};
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QFontMetrics a(Theme::font(11, QFont::Medium));
        p.setFont(Theme::font(11, QFont::Medium));
        p.setPen(Theme::textFaint());
        p.drawText(QRect(0, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
        p.setFont(Theme::mono(11, QFont::Medium));
        p.setPen(Theme::text());
        // The time starts right after the label plus the 5-pixel gap that sizeHint reserves.
        p.drawText(QRect(a.horizontalAdvance(m_label) + 5, 0, width(), height()),
                   Qt::AlignVCenter | Qt::AlignLeft, m_time);
    }

  private:
    QString m_label;
    QString m_time;
};

// The small ✕ that clears In and Out. WA_Hover makes it repaint on entering and leaving, so
// underMouse switches the glyph between faint and full text colour.
class ClearButton : public QAbstractButton {
  public:
    explicit ClearButton(QWidget *parent) : QAbstractButton(parent) {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_Hover);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setFont(Theme::font(10, QFont::DemiBold));
        p.setPen(underMouse() ? Theme::text() : Theme::textFaint());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("✕"));
    }
};

} // namespace

// The action runs on click only when one was given; an empty function is skipped. NoFocus keeps a
// click from moving keyboard focus to the button.
TimelineButton::TimelineButton(Style style, const QString &title, const QString &help,
                               std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_style(style), m_title(title),
      m_hover(new MotionValue(MotionCue::hover, this)) {
    setHelp(help);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action)
            action();
    });
}

void TimelineButton::setHelp(const QString &help) {
    setToolTip(help);
    setAccessibleName(IconButton::accessibleLabel(help));
}

// Repaints only on a real change, since refresh() sets every button's state on each model signal.
void TimelineButton::setOn(bool on) {
    if (on == m_on)
        return;
    m_on = on;
    update();
}

// Tool keys are a fixed 30 by 24. Text buttons are as wide as their title, in the font paintEvent
// uses, plus padding on each side: 10 for chips, 9 for actions.
QSize TimelineButton::sizeHint() const {
    if (m_style == Style::toolKey)
        return {30, 24};
    const QFontMetrics fm(Theme::font(11.5, QFont::Medium));
    const int pad = m_style == Style::toggleChip ? 10 : 9;
    return {fm.horizontalAdvance(m_title) + 2 * pad, 24};
}

// The hover value animates toward 1 on entering and toward 0 on leaving; paintEvent reads its
// current value to blend colours.
void TimelineButton::enterEvent(QEnterEvent *) { m_hover->setTarget(1); }
void TimelineButton::leaveEvent(QEvent *) { m_hover->setTarget(0); }

void TimelineButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const double h = m_hover->value();
    // A tool key draws a raised rounded key only while on. Its glyph is full text colour when on;
    // otherwise it is blended from dim toward full by hover.
    if (m_style == Style::toolKey) {
        QPainterPath shape;
        shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        if (m_on) {
            p.fillPath(shape, Theme::raised());
            p.setPen(QPen(Theme::ink(0.1), 1));
            p.drawPath(shape);
        }
        const QColor c = m_on ? Theme::text() : mixed(Theme::textDim(), Theme::text(), h);
        Glyph{m_title, 12, QFont::Medium}.paint(p, r.center(), c);
        return;
    }
    // Chips and text actions get a rounded hover fill whose strength follows h; at rest (h = 0)
    // none is drawn.
    if (h > 0) {
        QPainterPath shape;
        shape.addRoundedRect(r, 7, 7);
        p.fillPath(shape, Theme::faded(Theme::hover(), h));
    }
    QColor c;
    // An off chip stays faint: the dim colour faded by 0.2 at rest, rising to 0.6 at full hover.
    // This keeps on and off chips apart.
    if (m_style == Style::toggleChip)
        c = m_on ? mixed(Theme::textDim(), Theme::text(), h)
                 : Theme::faded(Theme::textDim(), 0.2 + 0.4 * h);
    else
        c = mixed(Theme::textDim(), Theme::text(), h);
    // Only text actions dim when disabled. refresh() disables Delete when nothing is selected.
    if (m_style == Style::textAction && !isEnabled())
        p.setOpacity(0.4);
    p.setFont(Theme::font(11.5, QFont::Medium));
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, m_title);
}

// In and Out seek to their point, falling back to the project's start and its duration when unset;
// the ✕ clears both. A time-style change re-runs refresh so the shown timecodes follow it.
RangeReadout::RangeReadout(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_in(new ReadoutItem(QStringLiteral("In"), this)),
      m_out(new ReadoutItem(QStringLiteral("Out"), this)), m_length(new QLabel(this)),
      m_clear(new ClearButton(this)) {
    setFixedHeight(24);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(6);
    row->addWidget(m_in);
    row->addWidget(m_out);
    row->addWidget(m_length);
    row->addWidget(m_clear);
    refreshHelp();
    m_length->setFont(Theme::mono(11, QFont::Medium));
    m_length->setTextFormat(Qt::PlainText);
    ThemeStore::setColor(m_length, QPalette::WindowText, &Theme::textFaint);
    connect(m_in, &QAbstractButton::clicked, this,
            [this] { m_model.seek(m_model.project().inPoint.value_or(0)); });
    connect(m_out, &QAbstractButton::clicked, this, [this] {
        const Project &p = m_model.project();
        m_model.seek(p.outPoint.value_or(p.duration()));
    });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_model.clearInOut(); });
    connect(&ThemeStore::shared(), &ThemeStore::timeStyleChanged, this, &RangeReadout::refresh);
    refresh();
}

// Each tooltip names only the first key found for setting that point, as "(key sets it)". With no
// key bound the tooltip is just the title.
void RangeReadout::refreshHelp() {
    const auto setter = [](const QString &title, ShortcutAction action) {
        const QList<KeyCombo> keys = namedKeys(action);
        return keys.isEmpty() ? title
                              : title + QStringLiteral(" (") + keys.first().display() +
                                    QStringLiteral(" sets it)");
    };
    m_in->setToolTip(setter(QStringLiteral("Go to In"), ShortcutAction::setIn));
    m_out->setToolTip(setter(QStringLiteral("Go to Out"), ShortcutAction::setOut));
    m_clear->setToolTip(
        keyHelp(QStringLiteral("Clear In and Out"), namedKeys(ShortcutAction::clearInOut)));
}

// Empty when the project has no in/out range, which refresh() uses to hide the length label.
// Otherwise a middle dot followed by the range's length.
QString RangeReadout::durationText() const {
    const auto range = m_model.project().inOutRange();
    return range ? QStringLiteral("· ") + durationLabel(range->upper - range->lower) : QString();
}

// The casts hold because the constructor made m_in and m_out as ReadoutItem. Unset points show 0
// and the duration, the same places the buttons seek to.
void RangeReadout::refresh() {
    const Project &p = m_model.project();
    static_cast<ReadoutItem *>(m_in)->setTime(Timecode::string(p.inPoint.value_or(0), p.fps));
    static_cast<ReadoutItem *>(m_out)->setTime(
        Timecode::string(p.outPoint.value_or(p.duration()), p.fps));
    const QString d = durationText();
    m_length->setText(d);
    m_length->setVisible(!d.isEmpty());
}

// Only a rounded background is painted; the items and the ✕ draw themselves over it.
void RangeReadout::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(shape, Theme::bg());
}

TimelineToolbar::TimelineToolbar(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model) {
    setFixedHeight(barHeight);
    EditorModel *m = &model;
    using Style = TimelineButton::Style;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);

    auto *tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("tools"));
    auto *toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(3, 3, 3, 3);
    toolRow->setSpacing(2);
    // Tool keys pass glyph names as titles; TimelineButton::paintEvent hands them to Glyph.
    m_select = new TimelineButton(
        Style::toolKey, QStringLiteral("cursorarrow"), QString(), [m] { m->setTool(Tool::move); },
        tools);
    m_cut = new TimelineButton(
        Style::toolKey, QStringLiteral("scissors"), QString(), [m] { m->setTool(Tool::cut); },
        tools);
    toolRow->addWidget(m_select);
    toolRow->addWidget(m_cut);
    tools->setAutoFillBackground(false);
    row->addWidget(tools);

    m_split = new TimelineButton(
        Style::textAction, QStringLiteral("Split"), QString(), [m] { m->splitAtPlayhead(); }, this);
    m_delete = new TimelineButton(
        Style::textAction, QStringLiteral("Delete"), QString(), [m] { m->deleteSelected(false); },
        this);
    row->addWidget(m_split);
    row->addWidget(m_delete);
    // The readout lives in its own slot widget, so refresh() can hide the slot and its left margin
    // together when neither In nor Out is set.
    m_readoutSlot = new QWidget(this);
    auto *slot = new QHBoxLayout(m_readoutSlot);
    slot->setContentsMargins(4, 0, 0, 0);
    m_readout = new RangeReadout(model, m_readoutSlot);
    slot->addWidget(m_readout);
    row->addWidget(m_readoutSlot);
    row->addStretch(1);

    // Each chip flips its model switch through the getter and setter pointers. refresh() reads the
    // same switches in this order to light them.
    const struct {
        const char *title;
        bool (EditorModel::*get)() const;
        void (EditorModel::*set)(bool);
    } chips[] = {
        {"Strip", &EditorModel::thumbnails, &EditorModel::setThumbnails},
        {"Snap", &EditorModel::snapping, &EditorModel::setSnapping},
        {"Sticky", &EditorModel::sticky, &EditorModel::setSticky},
        {"Skim", &EditorModel::skimming, &EditorModel::setSkimming},
        {"Audio", &EditorModel::audioScrub, &EditorModel::setAudioScrub},
    };
    for (const auto &c : chips) {
        // The member pointers are copied into the capture because `c` refers into a local array
        // that ends with the constructor, while the lambda lives on in the button.
        auto get = c.get;
        auto set = c.set;
        auto *chip = new TimelineButton(
            Style::toggleChip, QString::fromUtf8(c.title), QString(),
            [m, get, set] { (m->*set)(!(m->*get)()); }, this);
        m_chips.append(chip);
        row->addWidget(chip);
    }
    row->addSpacing(4);
    m_fit = new IconButton(QStringLiteral("arrow.left.and.right"), false, 28, QString(), 0, this);
    connect(m_fit, &QAbstractButton::clicked, this, [m] { m->zoomToFit(); });
    row->addWidget(m_fit);

    // Each of these signals re-runs refresh(). projectChanged covers In and Out, which also show
    // or hide the readout.
    for (auto signal : {&EditorModel::toolChanged, &EditorModel::selectionChanged,
                        &EditorModel::mediaSelectionChanged, &EditorModel::folderSelectionChanged,
                        &EditorModel::projectChanged, &EditorModel::thumbnailsChanged,
                        &EditorModel::snappingChanged, &EditorModel::stickyChanged,
                        &EditorModel::skimmingChanged, &EditorModel::audioScrubChanged})
        connect(m, signal, this, &TimelineToolbar::refresh);
    connect(&ShortcutStore::shared(), &ShortcutStore::shortcutsChanged, this,
            &TimelineToolbar::refreshHelp);
    // Both run once here, so tooltips and on states are set before the toolbar is first shown.
    refreshHelp();
    refresh();
}

void TimelineToolbar::refreshHelp() {
    using A = ShortcutAction;
    // Select names its first two defaults when they are still bound. The other calls name the
    // default choice of namedKeys, or the first bound key.
    m_select->setHelp(keyHelp(QStringLiteral("Select"), namedKeys(A::selectTool, {0, 1})));
    m_cut->setHelp(keyHelp(QStringLiteral("Cut"), namedKeys(A::cutTool)));
    m_split->setHelp(keyHelp(QStringLiteral("Split at Playhead"), namedKeys(A::split)));
    m_delete->setHelp(keyHelp(QStringLiteral("Delete"), namedKeys(A::delete_)));
    const struct {
        const char *title;
        std::optional<ShortcutAction> action;
        const char *more;
    } chips[] = {
        {"Filmstrip", std::nullopt, "pictures in clips. Off shows clips as flat color by type"},
        {"Snapping", A::snapping, ""},
        {"Sticky Edges", A::sticky, "clips touching a clip that changes length move with it"},
        {"Skimming", A::skimming, "hover the timeline to preview frames"},
        {"Audio Scrubbing", A::audioScrubbing,
         "hear sound while dragging the playhead or skimming"},
    };
    // Entry i of the table describes m_chips[i], so the table must follow the constructor's chip
    // order. Filmstrip has no shortcut, so its tooltip carries only the title and description, and
    // an empty description adds nothing.
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const auto &c = chips[i];
        m_chips[i]->setHelp(keyHelp(QString::fromUtf8(c.title),
                                    c.action ? namedKeys(*c.action) : QList<KeyCombo>(),
                                    QString::fromUtf8(c.more)));
    }
    // Of its three defaults the one without Ctrl, as the other switches name theirs.
    m_fit->setHelp(keyHelp(QStringLiteral("Zoom to Fit"), namedKeys(A::zoomToFit, {1})));
    m_readout->refreshHelp();
}

void TimelineToolbar::refresh() {
    m_select->setOn(m_model.tool() == Tool::move);
    m_cut->setOn(m_model.tool() == Tool::cut);
    // Delete is enabled when anything is selected among timeline clips, media or folders.
    m_delete->setEnabled(!m_model.selection().isEmpty() || !m_model.mediaSelection().isEmpty() ||
                         !m_model.folderSelection().isEmpty());
    const Project &p = m_model.project();
    m_readoutSlot->setVisible(p.inPoint || p.outPoint);
    m_readout->refresh();
    // Same order as the constructor's chips: Strip, Snap, Sticky, Skim, Audio.
    const bool states[] = {m_model.thumbnails(), m_model.snapping(), m_model.sticky(),
                           m_model.skimming(), m_model.audioScrub()};
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setOn(states[i]);
}

// After the panel fill and a faint top line, the toolbar paints the rounded background behind the
// tool keys itself, at their container's geometry; the container's own autofill is off.
void TimelineToolbar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::panel());
    p.fillRect(QRect(0, 0, width(), 1), Theme::ink(0.045));
    p.setRenderHint(QPainter::Antialiasing);
    const QWidget *tools = m_select->parentWidget();
    QPainterPath seg;
    seg.addRoundedRect(QRectF(tools->geometry()), 9, 9);
    p.fillPath(seg, Theme::bg());
}
