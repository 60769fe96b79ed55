/*
 * Builds the marker popover: a header with the marker's timecode, a name field, a row of tint
 * swatches with a delete button, and a list of all markers that shows only when there are two or
 * more. Every edit goes straight to EditorModel through renameMarker, updateMarker or
 * deleteMarker. The panel keeps only the marker id and re-reads the marker from the project in
 * refresh, which runs on each projectChanged. setID reloads the name field under m_loading, so its
 * own setText is not taken as a rename. refresh ends by resizing the panel and, once an anchor is
 * set, moving it under its marker.
 */
#include "ui/timeline/MarkerPanel.h"

#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Upper-cases only the first character of the tint's raw name for the swatch tooltip; an empty
// string comes back unchanged.
QString capitalised(const QString &s) { return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1); }

// HexArgb keeps the alpha channel (#AARRGGBB), so translucent theme colours keep their
// transparency inside the style sheets below.
QString colourName(const QColor &c) { return c.name(QColor::HexArgb); }

} // namespace

MarkerPanel::MarkerPanel(EditorModel &model, QUuid id, QWidget *parent)
    : QFrame(parent), m_model(model), m_id(id) {
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    ThemeStore::setColor(this, QPalette::Window, &Theme::panel);
    ThemeStore::setColor(this, QPalette::WindowText, &Theme::text);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("MARKER"), this);
    QFont titleFont = Theme::semibold(10);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1").arg(colourName(Theme::textFaint())));
    m_time = new QLabel(this);
    m_time->setFont(Theme::mono(10.5, QFont::Medium));
    // The time label reuses the title's style sheet, so both share the faint text colour.
    m_time->setStyleSheet(title->styleSheet());
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_time);
    column->addLayout(header);

    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setFont(Theme::font(12.5, QFont::Medium));
    m_name->setFixedHeight(30);
    m_name->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px "
                                         "solid %3; border-radius: 7px; padding: 0 10px; }"
                                         "QLineEdit:focus { border-color: %4; }")
                              .arg(colourName(Theme::bg()), colourName(Theme::text()),
                                   colourName(Theme::stroke()),
                                   colourName(Theme::hex(Theme::palette().text, 0.85))));
    column->addWidget(m_name);
    // textChanged also fires on programmatic setText; nameEdited filters those calls with
    // m_loading.
    connect(m_name, &QLineEdit::textChanged, this, &MarkerPanel::nameEdited);
    // Return ends editing by clearing the model's editing marker rather than by closing the panel
    // itself.
    connect(m_name, &QLineEdit::returnPressed, this,
            [this] { m_model.setEditingMarker(std::nullopt); });

    auto *tints = new QHBoxLayout;
    tints->setSpacing(9);
    // One checkable swatch per tint, appended in allTints order; refresh relies on m_swatches[i]
    // matching allTints[i].
    for (const Marker::Tint tint : Marker::allTints) {
        auto *swatch = new QToolButton(this);
        swatch->setFixedSize(21, 21);
        swatch->setToolTip(capitalised(Marker::rawValue(tint)));
        swatch->setCheckable(true);
        // m_id is read when the click happens, not when the swatch is built, so after setID the
        // swatches recolour the new marker.
        connect(swatch, &QToolButton::clicked, this,
                [this, tint] { m_model.updateMarker(m_id, [tint](Marker &m) { m.tint = tint; }); });
        m_swatches.append(swatch);
        tints->addWidget(swatch);
    }
    tints->addStretch(1);
    m_delete = new QToolButton(this);
    m_delete->setText(QStringLiteral("✕"));
    m_delete->setFixedSize(22, 22);
    m_delete->setAutoRaise(true);
    m_delete->setToolTip(QStringLiteral("Delete Marker"));
    connect(m_delete, &QToolButton::clicked, this, [this] { m_model.deleteMarker(m_id); });
    tints->addWidget(m_delete);
    column->addLayout(tints);

    m_line = new QFrame(this);
    m_line->setFixedHeight(1);
    m_line->setStyleSheet(QStringLiteral("background: %1").arg(colourName(Theme::stroke())));
    column->addWidget(m_line);
    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(1);
    m_list->setUniformItemSizes(true);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: %1; }")
                              .arg(colourName(Theme::textDim())));
    column->addWidget(m_list);
    // Each row stores its marker's id as a string under Qt::UserRole. A click looks that id up in
    // the current sorted markers, then seeks there, makes it the editing marker and retargets the
    // panel. An id no longer in the project does nothing.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QUuid id(item->data(Qt::UserRole).toString());
        for (const Marker &m : m_model.project().sortedMarkers()) {
            if (m.id == id) {
                m_model.seek(m.time);
                m_model.setEditingMarker(m.id);
                setID(m.id);
            }
        }
    });

    connect(&m_model, &EditorModel::projectChanged, this, &MarkerPanel::refresh);
    // setID fills the name field and calls refresh, which sizes and places the panel.
    setID(id);
    m_name->setFocus();
}

// Linear search of the project's optional marker list; none when there is no list or the id is
// gone, for example after a delete.
std::optional<Marker> MarkerPanel::marker() const {
    if (const auto &markers = m_model.project().markers)
        for (const Marker &m : *markers)
            if (m.id == m_id)
                return m;
    return std::nullopt;
}

// Worked: 5 markers give 5 × 28 = 140; 7 give 196; 8 give 224, clamped to maxListHeight (196), so
// exactly seven rows fit before scrolling.
int MarkerPanel::listHeight(int count) {
    return count < 2 ? 0 : std::min(count * (rowHeight + rowSpacing), maxListHeight);
}

// Worked: bounds (0,0,1000,800) with margin 8 give an inside spanning x 8..991. A 270-wide panel
// anchored at x 980 wants 980 − 135 = 845, is capped at 992 − 270 = 722, and so spans 722..991.
// The top sits at the anchor's y unless that would overflow the bottom.
QPoint MarkerPanel::placement(QPoint anchor, QSize size, QRect bounds) {
    const QRect inside = bounds.adjusted(margin, margin, -margin, -margin);
    // Left and top win where the bounds are too small for the panel.
    const int x = std::max(
        inside.left(), std::min(anchor.x() - size.width() / 2, inside.right() + 1 - size.width()));
    const int y = std::max(inside.top(), std::min(anchor.y(), inside.bottom() + 1 - size.height()));
    return {x, y};
}

void MarkerPanel::setAnchor(std::function<QPoint(double time)> anchor) {
    m_anchor = std::move(anchor);
    place();
}

void MarkerPanel::place() {
    const auto m = marker();
    if (!m_anchor || !m)
        return;
    // The bounds are the window's geometry cut to its screen's available area. A window without
    // geometry uses the whole available area, and without any screen the bounds stay as they are.
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    QRect bounds = owner ? owner->geometry() : QRect();
    const QScreen *screen =
        owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen)
        bounds = bounds.isEmpty() ? screen->availableGeometry()
                                  : bounds.intersected(screen->availableGeometry());
    // The anchor maps the marker's time to its foot on screen; the panel's current size, just set
    // by adjustSize, is used.
    move(placement(m_anchor(m->time), size(), bounds));
}

void MarkerPanel::setID(QUuid id) {
    m_id = id;
    // Without this guard, retargeting to a missing marker would set the text to empty and rename
    // that id to "".
    m_loading = true;
    const auto m = marker();
    m_name->setText(m ? m->name : QString());
    m_loading = false;
    refresh();
}

// Skips loads and unchanged text, so the model only sees real edits.
void MarkerPanel::nameEdited(const QString &text) {
    if (m_loading)
        return;
    const auto m = marker();
    if (m && m->name == text)
        return;
    m_model.renameMarker(m_id, text);
}

void MarkerPanel::refresh() {
    const Project &project = m_model.project();
    const auto m = marker();
    // The time label goes blank when the marker no longer exists.
    m_time->setText(m ? Timecode::string(m->time, project.fps) : QString());
    for (qsizetype i = 0; i < m_swatches.size(); ++i) {
        const Marker::Tint tint = Marker::allTints[size_t(i)];
        const bool on = m && m->tint == tint;
        m_swatches[i]->setChecked(on);
        m_swatches[i]->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border-radius: 9px; border: 1.5px "
                           "solid %2; margin: 3px; }")
                .arg(colourName(Theme::hex(Marker::rgb(tint))),
                     on ? colourName(Theme::hex(Theme::palette().text, 0.9))
                        : QStringLiteral("transparent")));
    }
    // The list is rebuilt in full on every refresh and hidden, with its separator line, below two
    // markers.
    const QList<Marker> markers = project.sortedMarkers();
    const bool list = markers.size() >= 2;
    m_line->setVisible(list);
    m_list->setVisible(list);
    m_list->clear();
    for (const Marker &k : markers) {
        auto *item = new QListWidgetItem(
            k.name + QStringLiteral("\t") + Timecode::string(k.time, project.fps), m_list);
        item->setData(Qt::UserRole, k.id.toString());
        item->setSizeHint(QSize(0, rowHeight));
        item->setForeground(k.id == m_id ? Theme::text() : Theme::textDim());
        if (k.id == m_id)
            item->setBackground(Theme::hover());
        QPixmap dot(7, 7);
        dot.fill(Theme::hex(Marker::rgb(k.tint)));
        item->setIcon(QIcon(dot));
    }
    m_list->setFixedHeight(listHeight(int(markers.size())));
    // The scroll bar appears only past seven markers, the count that fills maxListHeight.
    m_list->setVerticalScrollBarPolicy(markers.size() > 7 ? Qt::ScrollBarAsNeeded
                                                          : Qt::ScrollBarAlwaysOff);
    // The size is recomputed before place because the list appearing or disappearing changes the
    // panel's height.
    adjustSize();
    place();
}
