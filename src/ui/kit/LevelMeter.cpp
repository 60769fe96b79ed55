/*
 * Draws a segmented meter from a MeterState reading. The constructor subscribes to the one signal
 * that matches its track or master side, and refresh() updates the tooltip and schedules a
 * repaint. paintEvent() then fills the rectangles that the static segments() derives from the
 * current reading and widget size. readingFor() chooses which reading to show, and segments() maps
 * decibels onto segments and colours.
 */
#include "ui/kit/LevelMeter.h"

#include "ui/kit/Theme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

LevelMeter::LevelMeter(MeterState *meters, std::optional<QUuid> track, Side side, QWidget *parent)
    : QWidget(parent), m_meters(meters), m_track(track), m_side(side) {
    // With no MeterState, nothing is connected and the meter keeps showing the silent default
    // reading.
    if (meters) {
        // Only the signal for the reading shown triggers a repaint.
        if (m_track)
            connect(meters, &MeterState::tracksChanged, this, &LevelMeter::refresh);
        else if (m_side == Side::both)
            connect(meters, &MeterState::masterChanged, this, &LevelMeter::refresh);
        else if (m_side == Side::left)
            connect(meters, &MeterState::masterLeftChanged, this, &LevelMeter::refresh);
        else
            connect(meters, &MeterState::masterRightChanged, this, &LevelMeter::refresh);
    }
    refresh();
}

MeterReading LevelMeter::readingFor(const MeterState *meters, std::optional<QUuid> track,
                                    Side side) {
    if (!meters)
        return {};
    // A track that the state does not know gives the default, silent reading.
    if (track)
        return meters->tracks().value(*track, MeterReading{});
    switch (side) {
    case Side::both:
        return meters->master();
    case Side::left:
        return meters->masterLeft();
    case Side::right:
        return meters->masterRight();
    }
    // Reached only for a Side value outside the three enumerators.
    return {};
}

MeterReading LevelMeter::reading() const { return readingFor(m_meters.data(), m_track, m_side); }

std::vector<LevelMeter::Segment> LevelMeter::segments(const MeterReading &reading, double width,
                                                      double height) {
    constexpr double floor = MeterState::floorDB;
    // Each segment takes 3 pixels (2 filled, 1 gap), and the topmost needs no gap, hence (height +
    // 1) / 3, with at least 4. A height of 46 gives 15: the clip indicator plus 14 level segments.
    const int count = std::max(4, int(std::floor((height + 1) / 3)));
    const int levels = count - 1;
    // The stack is 3 * count − 1 pixels tall and sits on the bottom edge, so for height 46 the
    // clip indicator starts at y = 46 − 44 = 2.
    const double top = height - (3.0 * count - 1);
    auto position = [&](double db) {
        // NaN readings count as silence.
        const double p = (db - floor) / -floor * levels;
        return std::isfinite(p) ? std::clamp(p, 0.0, double(levels)) : 0.0;
    };
    const int lit = int(std::floor(position(reading.level)));
    const int peakIndex = int(std::floor(position(reading.peak)));
    // Within half a dB of the floor the peak counts as silence and marks no segment.
    const bool showsPeak = reading.peak > floor + 0.5;

    std::vector<Segment> out;
    out.reserve(count);
    out.push_back({QRectF(0, top, width, 2), reading.clipped ? Theme::alert() : Theme::well(),
                   reading.clipped});
    for (int k = 0; k < levels; ++k) {
        // Segment k spans positions k..k+1, so the peak lights the one segment whose top edge is
        // at peakIndex; a peakIndex of 0 lights none.
        const bool on = k < lit || (showsPeak && k + 1 == peakIndex);
        QColor color = Theme::well();
        if (on) {
            // Colour follows the dB at the segment's top edge: the top segment (k = levels − 1) is
            // at 0 dB and takes the alert colour.
            const double edgeDB = floor * (1 - double(k + 1) / levels);
            color = edgeDB > -3 ? Theme::alert() : edgeDB > -12 ? Theme::warn() : Theme::meterLow();
        }
        // Segment k sits 3k pixels above the bottom pair of rows, so k = 0 occupies the last two
        // rows.
        out.push_back({QRectF(0, height - 2 - 3.0 * k, width, 2), color, on});
    }
    return out;
}

void LevelMeter::refresh() {
    const QString tip = reading().clipped ? QStringLiteral("Clipping") : QStringLiteral("Level");
    // Setting only on change avoids redundant tooltip updates on every meter signal.
    if (toolTip() != tip)
        setToolTip(tip);
    update();
}

void LevelMeter::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const Segment &segment : segments(reading(), width(), height()))
        painter.fillRect(segment.rect, segment.color);
}
