// The transport bar's layout as it narrows: which items go, and that what stays never overlaps.
#include "ui/viewer/TransportBar.h"

#include <QList>
#include <QRect>

#include <gtest/gtest.h>

namespace {

using L = TransportLayout;

// Widths near the bar's own at the default fonts.
L::Widths transportWidths() {
    L::Widths w{};
    w[L::time] = 120;
    w[L::duration] = 100;
    w[L::previousEdit] = 32;
    w[L::backFrame] = 32;
    w[L::play] = 44;
    w[L::forwardFrame] = 32;
    w[L::nextEdit] = 32;
    w[L::loop] = 28;
    w[L::meters] = 18;
    w[L::zoom] = 64;
    w[L::fullScreen] = 28;
    return w;
}

} // namespace

TEST(TransportLayout, NarrowBarsDropTheLeastImportantItemsFirst) {
    const L::Widths widths = transportWidths();
    const QList<L::Item> all{L::time,   L::duration,     L::previousEdit, L::backFrame,
                             L::play,   L::forwardFrame, L::nextEdit,     L::loop,
                             L::meters, L::zoom,         L::fullScreen};
    const struct {
        int width;
        QList<L::Item> dropped;
    } rows[] = {
        {800, {}},
        {696, {}},
        // Only the left is short: the length goes, the right keeps the zoom menu.
        {695, {L::duration}},
        {599, {L::duration}},
        // Now the right too: the zoom menu goes before the meters.
        {598, {L::duration, L::zoom}},
        // Both sides short: the edit jumps go from the middle, the meters and loop stay.
        {489, {L::duration, L::zoom, L::previousEdit, L::nextEdit}},
        // Only the time is in the way of the play button now; the full-screen switch stays.
        {300,
         {L::duration, L::zoom, L::meters, L::previousEdit, L::nextEdit, L::loop, L::backFrame,
          L::forwardFrame, L::time}},
        // A bar not much wider than the play button keeps just that.
        {120,
         {L::duration, L::zoom, L::meters, L::previousEdit, L::nextEdit, L::loop, L::backFrame,
          L::forwardFrame, L::time, L::fullScreen}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.width);
        const L layout = L::arrange(row.width, widths);
        for (const L::Item item : all)
            EXPECT_EQ(layout.shows(item), !row.dropped.contains(item)) << "item " << int(item);
        // What stays lies inside the bar and apart, the controls centred in it.
        QList<QRect> rects;
        for (const L::Item item : all)
            if (layout.shows(item))
                rects.append(QRect(*layout.x[item], 0, widths[item], 24));
        for (qsizetype i = 0; i < rects.size(); ++i) {
            EXPECT_GE(rects[i].left(), 0);
            EXPECT_LE(rects[i].right(), row.width - 1);
            for (qsizetype j = i + 1; j < rects.size(); ++j)
                EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " and " << j;
        }
        const double playCentre = *layout.x[L::play] + widths[L::play] / 2.0;
        EXPECT_NEAR(playCentre, row.width / 2.0, 1.0);
    }
}
