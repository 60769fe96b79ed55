/*
 * Lays text out as centred, wrapped lines and measures it (layOut), turns the glyphs of that
 * layout into outlines (glyphPath), and carries model colours into Qt painting and cache keys.
 * glyphPath reads the glyph runs that layOut placed, so it runs on a layout that has already been
 * laid out.
 */
#include "render/TextLayout.h"

#include <QGlyphRun>
#include <QHashFunctions>
#include <QRawFont>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace TextLayout {

QSizeF layOut(QTextLayout &layout, double width) {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    double widest = 0;
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition({0, y});
        // Lines sit edge to edge with their leading included, so each line's top is the running
        // height and the final y is the total height.
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        // The line that crosses maxSide is still counted, so the returned height exceeds maxSide
        // and callers refusing taller pictures turn the text down without laying out the rest.
        if (y > maxSide)
            break;
    }
    layout.endLayout();
    return {widest, y};
}

QPainterPath glyphPath(const QTextLayout &layout, int from, int length) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QGlyphRun &run : layout.glyphRuns(from, length)) {
        const QRawFont font = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            path.addPath(font.pathForGlyph(glyphs[i]).translated(positions[i]));
    }
    return path;
}

QColor colorOf(const RGBA &c) {
    // Infinities become 0 as NaN does, because isfinite rejects them: +∞ gives 0, not 1.
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    return QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), float(unit(c.a)));
}

size_t hashColor(const RGBA &c, size_t seed) { return qHashMulti(seed, c.r, c.g, c.b, c.a); }

} // namespace TextLayout
