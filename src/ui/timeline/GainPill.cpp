/*
 * Shows a track's level and lets it be changed by dragging across the pill or by typing into a
 * field that opens on a plain click. A press stores its x in m_pressX; moves past a 3-point
 * threshold start a drag whose level is always worked out from the level at drag start
 * (m_startDB), and the release then emits ended. A release without movement calls openField, which
 * lays a QLineEdit over the pill and filters its events. Return and loss of focus commit through
 * finishEditing, and Escape closes the field without committing.
 */
#include "ui/timeline/GainPill.h"

#include "model/Timecode.h"
#include "ui/kit/Theme.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Rounds half away from zero to tenths, the same on both sides of zero: 1.25 gives 12.5, then 13,
// so 1.3, and −1.25 gives −1.3.
double roundTenths(double v) {
    const double x = v * 10;
    return (x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)) / 10;
}

} // namespace

GainPill::GainPill(double db, QWidget *parent) : QWidget(parent), m_db(db) {
    setFixedSize(pillWidth, pillHeight);
    setToolTip(QStringLiteral("Track level — drag, or click to type"));
    setAttribute(Qt::WA_Hover);
}

void GainPill::setDB(double db) {
    if (db == m_db)
        return;
    m_db = db;
    update();
}

QString GainPill::faceText(double db) {
    QString label = dbLabel(db);
    label.remove(QStringLiteral(" dB"));
    return label;
}

std::optional<double> GainPill::parse(const QString &text) {
    QString s = text;
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    // Both replacements run before filtering, so "−3,5 dB" becomes "-3.5 dB". The filter then
    // keeps "-3.5", and parsing gives −3.5.
    s.replace(QChar(0x2212), QLatin1Char('-'));
    QString kept;
    for (const QChar ch : s)
        if (QStringLiteral("0123456789.-").contains(ch))
            kept.append(ch);
    // A sign only in front, at most one point, at least one digit.
    static const auto valid = [](const QString &k) {
        qsizetype digits = 0;
        qsizetype points = 0;
        for (qsizetype i = 0; i < k.size(); ++i) {
            // A '+' has already been dropped, so "+3" reads as 3. A minus anywhere but first, as
            // in "1-2", rejects the text.
            if (k[i] == QLatin1Char('-') && i != 0)
                return false;
            points += k[i] == QLatin1Char('.');
            digits += k[i].isDigit();
        }
        return digits > 0 && points <= 1;
    };
    if (!valid(kept))
        return std::nullopt;
    bool ok = false;
    const double v = kept.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return std::clamp(roundTenths(v), -60.0, 12.0);
}

double GainPill::dragged(double startDB, double dx) {
    // Measured from the level at drag start, so a move of 20 points from 0 dB gives 3.0 dB, and
    // moving back returns to the start.
    return std::clamp(roundTenths(startDB + dx * 0.15), -60.0, 12.0);
}

void GainPill::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    // The hover fill also stays while a drag runs or the field is open, even after the pointer has
    // left.
    p.fillPath(shape, m_hovering || m_startDB || m_field ? Theme::hover() : Theme::field());
    // While the field is open, only an outline is drawn and the field shows the text.
    if (m_field) {
        p.setPen(QPen(Theme::hex(Theme::palette().text, 0.85), 1));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        return;
    }
    p.setFont(Theme::mono(10, QFont::Medium));
    // Levels that show as 0.0 are drawn dim.
    p.setPen(std::abs(m_db) > 0.05 ? Theme::text() : Theme::textDim());
    p.drawText(r, Qt::AlignCenter, faceText(m_db));
}

void GainPill::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressX = event->position().x();
    m_moved = false;
}

void GainPill::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressX || !(event->buttons() & Qt::LeftButton))
        return;
    const double dx = event->position().x() - *m_pressX;
    // Moves under 3 points keep the press a click. Once past the threshold, m_moved stays set, so
    // later small moves still drag.
    if (!m_moved && std::abs(dx) < 3)
        return;
    m_moved = true;
    // With the field open, a drag only marks the press as moved, so its release does not reopen
    // the field.
    if (m_field)
        return;
    if (!m_startDB)
        m_startDB = m_db;
    const double next = dragged(*m_startDB, dx);
    m_db = next;
    update();
    emit changed(next);
}

void GainPill::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !m_pressX)
        return;
    m_pressX.reset();
    if (m_startDB) {
        m_startDB.reset();
        update();
        emit ended();
        return;
    }
    if (!m_moved && !m_field)
        openField();
}

void GainPill::enterEvent(QEnterEvent *) {
    m_hovering = true;
    update();
}

void GainPill::leaveEvent(QEvent *) {
    m_hovering = false;
    update();
}

void GainPill::openField() {
    char text[32];
    // Levels at or below −59.5 start as "-60", the floor that parse clamps to, rather than a tenth
    // below it.
    if (m_db <= -59.5)
        std::snprintf(text, sizeof text, "-60");
    else
        std::snprintf(text, sizeof text, "%.1f", m_db);
    m_field = new QLineEdit(QString::fromLatin1(text), this);
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setFont(Theme::mono(10, QFont::Medium));
    m_field->setGeometry(rect().adjusted(2, 2, -2, -2));
    m_field->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(Theme::text().name()));
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { finishEditing(true); });
    m_field->show();
    m_field->selectAll();
    m_field->setFocus();
    update();
}

void GainPill::finishEditing(bool commit) {
    if (!m_field)
        return;
    // m_field is cleared before the field goes, so a second call (Return and then the focus-out
    // that hiding causes) returns at the top. deleteLater is used because this may run inside the
    // field's own event handling.
    QLineEdit *field = std::exchange(m_field, nullptr);
    const QString text = field->text();
    field->removeEventFilter(this);
    field->hide();
    field->deleteLater();
    update();
    if (!commit)
        return;
    // Text that does not parse closes the field with no signal, and m_db is unchanged.
    if (const auto v = parse(text)) {
        m_db = *v;
        emit changed(*v);
        emit ended();
    }
}

bool GainPill::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            finishEditing(false);
            return true;
        }
        if (event->type() == QEvent::FocusOut) {
            finishEditing(true);
            // Returning false lets the field still receive its focus-out event.
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}
