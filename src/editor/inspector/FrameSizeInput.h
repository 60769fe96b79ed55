// Typed frame sizes: which text counts as a number, how a size is made even and kept within
// 16…8192, and the arrow-key steps of the width and height fields. Pure functions.
#pragma once

#include <QString>

#include <optional>

namespace FrameSizeInput {

constexpr qint64 minimum = 16;
constexpr qint64 maximum = 8192;

// The numerals of the text read as a decimal integer. Only '0'–'9' count: a text holding any
// other numeral (Arabic-Indic digits, "½"), no numeral at all, or one beyond 64 bits gives
// none. Signs and letters are dropped, so "1920 px" is 1920 and "-5" is 5.
std::optional<qint64> parse(const QString &text);

// 16 below 16, else rounded toward zero to an even number and at most 8192.
qint64 normalized(qint64 v);

// The field's next value: the text (or `current` when it reads as nothing) made even toward
// zero, ±2 (±20 when large), kept within 16…8192.
qint64 step(const QString &text, qint64 current, bool up, bool large);

// What a commit applies: the normalised pair, or none when a text reads as nothing or the
// pair equals the current size (the texts are then restored).
std::optional<std::pair<qint64, qint64>> commit(const QString &w, const QString &h, qint64 width,
                                                qint64 height);

} // namespace FrameSizeInput
