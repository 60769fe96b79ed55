/*
 * Shows the timeline's left column: one header per track, a captions row, an add-track row per
 * zone, and a cap over the ruler band. TrackHeaders rebuilds a TimelineLayout from the project and
 * row height, reuses one TrackHeader per track id, and places everything at the layout's content y
 * minus the scroll offset. Each header keeps only a copy of its track; its keys, gain pill and
 * menus write back through the model, and the model's signals then schedule one deferred relayout,
 * which pushes the new copies down again.
 */
#include "ui/timeline/TrackHeaders.h"

#include "editor/EditorModel.h"
#include "ui/kit/ActionItem.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/LevelMeter.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/timeline/GainPill.h"
#include "ui/timeline/TimelineLayout.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include <cmath>

namespace {

// Between two colours as a hover highlight fades in (t from 0 to 1).
QColor headerBlend(const QColor &from, const QColor &to, double t) {
    // Mixes each channel, alpha included, linearly: red 0.2 towards 0.8 at t = 0.5 gives 0.5; t =
    // 0 returns `from` and t = 1 returns `to`.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// The item is parented to the menu, so it is destroyed with that menu; `checked` marks the choice
// that is current when the menu opens.
ActionItem *addHeaderItem(QMenu *menu, const QString &title, std::function<void()> run,
                          bool checked = false) {
    auto *item = new ActionItem(title, true, checked, std::move(run), menu);
    menu->addAction(item);
    return item;
}

// A full-width row in a track zone that adds a track of its kind; under the pointer its background
// tint and text colour fade in together.
class AddTrackButton : public QAbstractButton {
  public:
    AddTrackButton(const QString &label, QWidget *parent)
        : QAbstractButton(parent), m_hover(new MotionValue(MotionCue::hover, this)) {
        setText(label);
        setToolTip(QStringLiteral("Add ") + label + QStringLiteral(" Track"));
        setAttribute(Qt::WA_Hover);
    }

  protected:
    void enterEvent(QEnterEvent *event) override {
        QAbstractButton::enterEvent(event);
        // Only the target changes here; the value animates towards it, and paintEvent reads
        // whatever it has reached.
        m_hover->setTarget(1);
    }
    void leaveEvent(QEvent *event) override {
        QAbstractButton::leaveEvent(event);
        m_hover->setTarget(0);
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double hot = m_hover->value();
        QColor fill = Theme::hover();
        // The theme's hover alpha is scaled by the hover amount, so the row is fully transparent
        // at rest and at half the theme's alpha midway.
        fill.setAlphaF(float(fill.alphaF() * hot));
        p.fillRect(rect(), fill);
        const QColor c = headerBlend(Theme::textFaint(), Theme::text(), hot);
        // The glyph is centred 5 px past the 12 px margin, at x 17, and the text starts at x 27,
        // just past it.
        Glyph{QStringLiteral("plus"), 9, QFont::Bold}.paint(p, QPointF(12 + 5, height() / 2.0), c);
        p.setFont(Theme::font(10, QFont::Medium));
        p.setPen(c);
        p.drawText(QRectF(12 + 10 + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }

  private:
    MotionValue *m_hover;
};

// The header row of the captions lane: a "C1" label, an eye key that hides or shows the captions,
// and a menu to delete the track.
class CaptionHeader : public QWidget {
  public:
    CaptionHeader(EditorModel &model, QWidget *parent)
        : QWidget(parent), m_model(model),
          m_key(new HeaderKey(QStringLiteral("eye"), false, &Theme::text, this)) {
        setToolTip(QStringLiteral("Captions: click for their style"));
        connect(m_key, &QAbstractButton::clicked, this, [this] {
            // The state is read from the project at click time; a project with no captions counts
            // as shown, so the click hides.
            const bool hidden = m_model.project().captions && m_model.project().captions->hidden;
            m_model.setCaptionsHidden(!hidden);
        });
    }
    void refresh() {
        const bool hidden = m_model.project().captions && m_model.project().captions->hidden;
        m_key->setState(hidden ? QStringLiteral("eye.slash") : QStringLiteral("eye"), hidden,
                        hidden ? QStringLiteral("Show Captions") : QStringLiteral("Hide Captions"));
        // Placed here rather than on resize because relayout sets the geometry before calling
        // refresh, so the height used for centring is current; x 39 is the same column as a track
        // header's first key.
        m_key->setGeometry(12 + 24 + 3, (height() - 20) / 2, 20, 20);
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::panel());
        const bool hidden = m_model.project().captions && m_model.project().captions->hidden;
        // The title brightens when the captions have focus or any caption is selected.
        const bool active = m_model.captionsFocused() || !m_model.captionSelection().isEmpty();
        p.setFont(Theme::mono(11.5, QFont::DemiBold));
        p.setPen(hidden ? Theme::textFaint() : Theme::text());
        p.drawText(QRectF(12, 0, 24, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("C1"));
        p.setFont(Theme::font(10.5, QFont::Medium));
        p.setPen(active ? Theme::text() : Theme::textDim());
        // x 66 clears the label (12 + 24), the gap (3), the key (20) and two gaps (3 + 4).
        p.drawText(QRectF(12 + 24 + 3 + 20 + 3 + 4, 0, width(), height()),
                   Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Captions"));
        p.fillRect(QRectF(0, height() - 1, width(), 1), Hairline::color(false));
    }
    // Only a primary click focuses the captions; a secondary one opens the menu and leaves the
    // clip and caption selections as they are.
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton)
            m_model.focusCaptions();
    }
    void contextMenuEvent(QContextMenuEvent *event) override {
        QMenu menu;
        const bool hidden = m_model.project().captions && m_model.project().captions->hidden;
        EditorModel *m = &m_model;
        addHeaderItem(&menu,
                      hidden ? QStringLiteral("Show Captions") : QStringLiteral("Hide Captions"),
                      [m, hidden] { m->setCaptionsHidden(!hidden); });
        menu.addSeparator();
        addHeaderItem(&menu, QStringLiteral("Delete Caption Track"),
                      [m] { m->deleteCaptionTrack(); });
        menu.exec(event->globalPos());
    }

  private:
    EditorModel &m_model;
    HeaderKey *m_key;
};

} // namespace

// A 20 × 20 rounded key drawing either `face` as a letter or a glyph named by `face`; `onColor` is
// a function called at each paint, so theme changes show on the next repaint.
HeaderKey::HeaderKey(QString face, bool letter, QColor (*onColor)(), QWidget *parent)
    : QAbstractButton(parent), m_face(std::move(face)), m_letter(letter), m_onColor(onColor),
      m_hover(new MotionValue(MotionCue::hover, this)) {
    setFixedSize(20, 20);
    setAttribute(Qt::WA_Hover);
    // Clicking a key does not take keyboard focus from the timeline.
    setFocusPolicy(Qt::NoFocus);
}

// Face, on state, tooltip and accessible name change together, so the help text always describes
// the next click.
void HeaderKey::setState(const QString &face, bool on, const QString &help) {
    m_face = face;
    m_on = on;
    setToolTip(help);
    setAccessibleName(help);
    update();
}

double HeaderKey::hoverAmount() const { return m_hover->value(); }

void HeaderKey::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    m_hover->setTarget(1);
}

void HeaderKey::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    m_hover->setTarget(0);
}

void HeaderKey::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double hot = m_hover->value();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    QColor fill;
    QColor ink;
    // An on letter key fills with its own colour under near-black ink; an on glyph key fills with
    // the text colour. Off keys blend field to hover fill and dim to full ink by the hover amount.
    if (m_on) {
        fill = m_letter ? m_onColor() : Theme::text();
        ink = m_letter ? QColor(0, 0, 0, int(0.85 * 255)) : Theme::faded(Theme::onText(), 0.85);
    } else {
        fill = headerBlend(Theme::field(), Theme::hover(), hot);
        ink = headerBlend(Theme::textDim(), Theme::text(), hot);
    }
    p.fillPath(shape, fill);
    if (m_letter) {
        p.setFont(Theme::font(10, QFont::Bold));
        p.setPen(ink);
        p.drawText(rect(), Qt::AlignCenter, m_face);
    } else {
        Glyph{m_face, 9.5, QFont::DemiBold}.paint(p, QRectF(rect()).center(), ink);
    }
}

// The meter starts null and is made by setTrack once the track id is known.
TrackHeader::TrackHeader(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_first(new HeaderKey(QString(), true, &Theme::text, this)),
      m_second(new HeaderKey(QString(), true, &Theme::text, this)),
      m_lock(new HeaderKey(QStringLiteral("lock"), false, &Theme::text, this)),
      m_pill(new GainPill(0, this)), m_meter(nullptr) {
    // The kind is checked at click time: the first key mutes a sound track and hides a picture
    // track.
    connect(m_first, &QAbstractButton::clicked, this, [this] {
        if (m_track.kind == TrackKind::audio)
            toggle([](Track &t) { t.muted = !t.muted; });
        else
            toggle([](Track &t) { t.hidden = !t.hidden; });
    });
    connect(m_second, &QAbstractButton::clicked, this,
            [this] { toggle([](Track &t) { t.solo = !t.solo; }); });
    connect(m_lock, &QAbstractButton::clicked, this,
            [this] { toggle([](Track &t) { t.locked = !t.locked; }); });
    // Each change during a drag goes through liveEdit with the track's id; the pill's `ended`
    // signal then calls commitLiveEdit.
    connect(m_pill, &GainPill::changed, this, [this](double db) {
        const QUuid id = m_track.id;
        m_model.liveEdit(false,
                         [&](Project &p) { p.updateTrack(id, [db](Track &t) { t.gainDB = db; }); });
    });
    connect(m_pill, &GainPill::ended, this, [this] { m_model.commitLiveEdit(); });
}

// `flip` is applied to the project's track with this id inside one commitEdit.
void TrackHeader::toggle(const std::function<void(Track &)> &flip) {
    const QUuid id = m_track.id;
    // The flag is inverted in the project, not set from this header's copy.
    m_model.commitEdit([&](Project &p) { p.updateTrack(id, flip); });
}

// Locked tracks always dim; picture tracks dim when hidden; sound tracks dim whenever the project
// reports them inaudible.
bool TrackHeader::isDimmed() const {
    if (m_track.locked)
        return true;
    if (m_track.kind == TrackKind::video)
        return m_track.hidden;
    return !m_model.project().isAudible(m_track);
}

void TrackHeader::setTrack(const Track &track, const QString &label, bool canDelete) {
    // A meter is bound to one track id when built, so it is replaced only when there is none or
    // the header now shows another track.
    if (!m_meter || m_meter->track() != track.id) {
        delete m_meter;
        m_meter = new LevelMeter(&m_model.meters(), track.id, LevelMeter::Side::both, this);
        m_meter->show();
    }
    m_track = track;
    m_label = label;
    m_canDelete = canDelete;
    const bool sound = track.kind == TrackKind::audio;
    m_first->setLetter(sound);
    if (sound) {
        m_first->setState(QStringLiteral("M"), track.muted, QStringLiteral("Mute"));
        m_second->setState(QStringLiteral("S"), track.solo, QStringLiteral("Solo"));
    } else {
        // Picture tracks leave the second key untouched; it is hidden below.
        m_first->setState(track.hidden ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                          track.hidden,
                          track.hidden ? QStringLiteral("Show") : QStringLiteral("Hide"));
    }
    m_lock->setState(QStringLiteral("lock"), track.locked,
                     track.locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
    m_second->setVisible(sound);
    m_pill->setVisible(sound);
    m_meter->setVisible(sound);
    // While the user drags or types in the pill, a republished project must not overwrite the
    // value being edited.
    if (!m_pill->isDragging() && !m_pill->isEditing())
        m_pill->setDB(track.gainDB);
    // The key row depends on the track kind, so the children are placed again now; resizeEvent
    // ignores its argument.
    resizeEvent(nullptr);
    update();
}

void TrackHeader::resizeEvent(QResizeEvent *) {
    const int h = height();
    const bool sound = m_track.kind == TrackKind::audio;
    // The first key is a letter key for sound tracks, a symbol key for picture tracks.
    int x = 12 + 24 + 3;
    m_first->setGeometry(x, (h - 20) / 2, 20, 20);
    // Keys step by 23 px, 20 wide plus a 3 px gap: a sound track puts its keys at 39, 62 and 85, a
    // picture track at 39 and 62.
    x += 23;
    if (sound) {
        m_second->setGeometry(x, (h - 20) / 2, 20, 20);
        x += 23;
    }
    m_lock->setGeometry(x, (h - 20) / 2, 20, 20);
    const int right = width() - 6;
    if (m_meter)
        m_meter->setGeometry(right - 6, 8, 6, std::max(h - 16, 0));
    // The pill sits left of the meter with two 3 px gaps between them.
    m_pill->move(right - 6 - 3 - 3 - GainPill::pillWidth, (h - GainPill::pillHeight) / 2);
}

// A 10 × 10 box centred 5 px past the label's end, measured in the label's font: a 16 px label
// centres it at x 33. With no duck target it is empty and contains nothing.
QRectF TrackHeader::duckArrowRect() const {
    if (!m_track.duckUnder)
        return {};
    const QFontMetricsF fm(Theme::mono(11.5, QFont::DemiBold));
    const QPointF centre(12 + fm.horizontalAdvance(m_label) + 5, height() / 2.0);
    return {centre.x() - 5, centre.y() - 5, 10, 10};
}

bool TrackHeader::event(QEvent *event) {
    // Every tooltip event is consumed: the text shows only over the duck arrow, with its rect so
    // it hides when the pointer leaves, and is hidden everywhere else.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QRectF arrow = duckArrowRect();
        if (arrow.contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Ducks under another track"), this,
                               arrow.toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void TrackHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::panel());
    p.setFont(Theme::mono(11.5, QFont::DemiBold));
    p.setPen(isDimmed() ? Theme::textFaint() : Theme::text());
    p.drawText(QRectF(12, 0, 24, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    if (m_track.duckUnder)
        Glyph{QStringLiteral("arrow.down"), 7, QFont::Black}.paint(p, duckArrowRect().center(),
                                                                   Theme::accent());
    p.fillRect(QRectF(0, height() - 1, width(), 1), Hairline::color(false));
}

// The actions capture the model pointer and ids by value, and `t` is a copy, so what the menu
// offers is fixed when it is built.
std::unique_ptr<QMenu> TrackHeader::contextMenu() {
    auto menu = std::make_unique<QMenu>();
    EditorModel *m = &m_model;
    const Track t = m_track;
    if (t.kind == TrackKind::audio) {
        auto *duck = new QMenu(QStringLiteral("Duck Under"), menu.get());
        menu->addMenu(duck);
        addHeaderItem(
            duck, QStringLiteral("None"), [m, id = t.id] { m->setDucking(id, std::nullopt); },
            !t.duckUnder);
        duck->addSeparator();
        const SharedList<Track> &audio = m_model.project().audioTracks;
        // Other sound tracks are named by position (A1, A2, …), skipping this one; the current
        // target is checked.
        for (qsizetype i = 0; i < audio.size(); ++i) {
            if (audio[i].id == t.id)
                continue;
            const QUuid other = audio[i].id;
            addHeaderItem(
                duck, QStringLiteral("A%1").arg(i + 1),
                [m, id = t.id, other] { m->setDucking(id, other); }, t.duckUnder == other);
        }
        duck->addSeparator();
        // The label shows the absolute amount, so -12 reads "Down 12 dB"; an item is checked when
        // the track's amount is within 0.01 dB of it.
        for (const double amount : {-6.0, -12.0, -18.0, -24.0}) {
            addHeaderItem(
                duck, QStringLiteral("Down %1 dB").arg(int(std::abs(amount))),
                [m, id = t.id, amount] {
                    // The target is looked up again at click time so changing the amount keeps it;
                    // if the track is gone, nullopt is passed.
                    const auto current = m->project().track(id);
                    m->setDucking(id, current ? current->duckUnder : std::nullopt, amount);
                },
                std::abs(t.duckDB - amount) <= 0.01);
        }
        menu->addSeparator();
    }
    addHeaderItem(menu.get(), QStringLiteral("Add Video Track"),
                  [m] { m->addTrack(TrackKind::video); });
    addHeaderItem(menu.get(), QStringLiteral("Add Audio Track"),
                  [m] { m->addTrack(TrackKind::audio); });
    // relayout allows deletion only while the track's kind has more than one track.
    if (m_canDelete) {
        menu->addSeparator();
        addHeaderItem(menu.get(), QStringLiteral("Delete Track"),
                      [m, id = t.id] { m->deleteTrack(id); });
    }
    return menu;
}

void TrackHeader::contextMenuEvent(QContextMenuEvent *event) {
    // The menu is owned by a temporary and destroyed once exec returns.
    contextMenu()->exec(event->globalPos());
}

TrackHeaders::TrackHeaders(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_caption(new CaptionHeader(model, this)),
      m_addVideo(new AddTrackButton(QStringLiteral("Video"), this)),
      m_addAudio(new AddTrackButton(QStringLiteral("Audio"), this)), m_cap(new QWidget(this)) {
    // The width matches the layout's header width, so headers line up with the timeline rows.
    setFixedWidth(int(TimelineLayout::headerWidth));
    // The cap covers the ruler band in the panel colour, with a hairline on its last pixel row;
    // relayout raises it so headers scrolled upward pass beneath it.
    m_cap->setAutoFillBackground(true);
    ThemeStore::setColor(m_cap, QPalette::Window, &Theme::panel);
    auto *capLine = new Hairline(false, false, m_cap);
    capLine->setGeometry(0, int(TimelineLayout::rulerHeight) - 1, int(TimelineLayout::headerWidth),
                         1);
    connect(m_addVideo, &QAbstractButton::clicked, this,
            [this] { m_model.addTrack(TrackKind::video); });
    connect(m_addAudio, &QAbstractButton::clicked, this,
            [this] { m_model.addTrack(TrackKind::audio); });
    const auto schedule = [this] {
        // Several signals of one edit give one layout pass.
        if (m_pending)
            return;
        m_pending = true;
        // The zero-delay timer runs after the current signals; the flag is cleared before
        // relayout, so a signal raised during it schedules a new pass.
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            relayout();
        });
    };
    for (auto signal : {&EditorModel::projectChanged, &EditorModel::captionSelectionChanged,
                        &EditorModel::captionsFocusedChanged})
        connect(&m_model, signal, this, schedule);
    TimelineViewState *view = &m_model.view();
    for (auto signal : {&TimelineViewState::rowHeightChanged, &TimelineViewState::scrollYChanged})
        connect(view, signal, this, schedule);
    // The first layout runs at once so headers exist before the widget is shown.
    relayout();
}

// Headers are returned in the layout's row order, not the hash's; a row with no header yet is
// skipped.
QList<TrackHeader *> TrackHeaders::headers() const {
    QList<TrackHeader *> out;
    const TimelineLayout layout(m_model.project(), m_model.view().rowHeight());
    for (const auto &row : layout.rows)
        if (TrackHeader *h = m_headers.value(row.track.id))
            out.append(h);
    return out;
}

void TrackHeaders::relayout() {
    const Project &project = m_model.project();
    const TimelineLayout layout(project, m_model.view().rowHeight());
    const double scrollY = m_model.view().scrollY();
    const int w = int(TimelineLayout::headerWidth);
    // Converts a content y to a widget y: a row at content 100 with scroll 30 lands 70 px below
    // the ruler band.
    const auto y = [&](double contentY) {
        return int(std::lround(TimelineLayout::rulerHeight + contentY - scrollY));
    };
    QSet<QUuid> seen;
    for (const auto &row : layout.rows) {
        seen.insert(row.track.id);
        // Headers are reused per track id, so a pill being dragged or a running meter survives a
        // relayout.
        TrackHeader *h = m_headers.value(row.track.id);
        if (!h) {
            h = new TrackHeader(m_model, this);
            m_headers.insert(row.track.id, h);
            h->show();
        }
        // The label is the kind's letter and the 1-based row index: index 0 of a picture track
        // gives "V1".
        const QString label =
            (row.track.kind == TrackKind::video ? QStringLiteral("V") : QStringLiteral("A")) +
            QString::number(row.index + 1);
        h->setGeometry(0, y(row.y), w, int(std::lround(row.height)));
        h->setTrack(row.track, label, project.tracks(row.track.kind).size() > 1);
    }
    // Headers whose track has left the layout are removed; erase returns the next iterator, and
    // deleteLater defers destruction to the event loop.
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        if (seen.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_headers.erase(it);
    }
    // The captions row needs both a lane position from the layout and captions in the project.
    const bool captions = layout.captionY && project.captions;
    m_caption->setVisible(captions);
    if (captions) {
        m_caption->setGeometry(0, y(*layout.captionY), w, int(TimelineLayout::captionLaneHeight));
        // m_caption is always built as a CaptionHeader; refresh follows setGeometry because it
        // centres the key on the new height.
        static_cast<CaptionHeader *>(m_caption)->refresh();
    }
    m_addVideo->setGeometry(0, y(layout.videoZoneY), w, int(TimelineLayout::zoneHeight));
    m_addAudio->setGeometry(0, y(layout.audioZoneY), w, int(TimelineLayout::zoneHeight));
    m_cap->setGeometry(0, 0, w, int(TimelineLayout::rulerHeight));
    // Raised after every pass so newly created headers do not cover the ruler band.
    m_cap->raise();
    update();
}

void TrackHeaders::resizeEvent(QResizeEvent *) { relayout(); }

void TrackHeaders::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::bg());
}
