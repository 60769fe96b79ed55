// A .cube look from disk: read into a table of a size the reader allows whose every entry
// is finite, or refused; a table is looked up anywhere (outside 0-1, NaN) to a finite colour.
#include "FuzzTarget.h"

#include "render/CubeLUT.h"

#include <cmath>

LUMO_FUZZ_TARGET(cube) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const auto table = CubeLUT::fromText(QString::fromUtf8(bytes));
    if (!table)
        return 0;
    FUZZ_CHECK(table->size() >= CubeLUT::minSize && table->size() <= CubeLUT::maxSize);
    const auto points = qsizetype(table->size()) * table->size() * table->size();
    FUZZ_CHECK(qsizetype(table->values().size()) == points * 3);
    for (const float v : table->values())
        FUZZ_CHECK(std::isfinite(v));
    for (const double x : {-1.0, 0.0, 0.37, 1.0, 2.0, std::nan("")}) {
        for (const double v : table->sample(x, 1.0 - x, x * 0.5))
            FUZZ_CHECK(std::isfinite(v));
    }
    return 0;
}
