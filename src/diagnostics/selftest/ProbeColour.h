// Colour data of the grading pipeline read back as numbers: cube entries, a levels curve, the
// film-print look. Pure; a value that cannot be read answers −1 (or none for no input).
#pragma once

#include "model/ClipEffects.h"
#include "model/ColorGrade.h"
#include "render/CubeLUT.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <memory>
#include <optional>

namespace SelfTest {

// The bytes as 32-bit floats in this machine's order; trailing bytes are ignored.
std::optional<QList<float>> floats(const std::optional<QByteArray> &data);
// Red of entry (i, i, i) of an RGBA cube of size N (red fastest); −1 when the data are empty or
// the entry lies past their end.
double cubeDiagonal(const QList<float> &cube, int index, int size);
std::optional<bool> hasNeutralGamma(const std::optional<LevelsAdjust> &levels);
// The cube gives (0.25, 0.5, 0.75) back within a summed error of 1e-6.
std::optional<bool> isIdentityCube(const std::shared_ptr<const CubeLUT> &cube);
struct ColourRow {
    std::array<double, 3> input;
    std::array<double, 3> expected;
};
// Per row, the largest channel error of the film-print look against the expected colour.
QList<double> colourErrors(const QList<ColourRow> &rows);

// Red of the levels cube (black 64, white 191, gamma 1) at the grid entry nearest x·31
// (halves away from zero); −1 for x outside 0…1.
double levelsCurve(double x);
// Red of entry (i, i, i) of the grade's 32³ cube, or i / 31 when the grade bakes none; −1 for
// an index outside 0…31.
double cubeValue(const ColorGrade &grade, int index);
bool hasCube(const ColorGrade &grade);

} // namespace SelfTest
