/*
 * Computes the LEVELS MIDTONES and CUBE FILES verdicts. probeLevels builds LevelsAdjust values
 * through levelsOf, reads the grey diagonal of the adjustment cube, and converts the midtone
 * handle to gamma and back. probeCubeFiles parses four .cube texts with CubeLUT, writing one of
 * them to disk first so it is read through fromFile. Each verdict's text() joins its flags into
 * one report line.
 */
#include "diagnostics/selftest/LevelsCheck.h"

#include "diagnostics/ReportText.h"
#include "model/ClipEffects.h"
#include "render/ClipEffects.h"
#include "render/CubeLUT.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

LevelsAdjust levelsOf(double black, double white, std::optional<double> midtones) {
    LevelsAdjust l;
    l.black = black;
    l.white = white;
    l.midtones = midtones;
    return l;
}

bool within(double a, double b, double tolerance) { return std::fabs(a - b) < tolerance; }

// Eight rows of an identity table of size 2 with the first column varying fastest, so each row
// equals its own corner of the unit cube.
QString cubeBody() {
    return u"0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0\n1.0 1.0 0.0\n"
           "0.0 0.0 1.0\n1.0 0.0 1.0\n0.0 1.0 1.0\n1.0 1.0 1.0\n"_s;
}

bool hasSizeTwo(const std::shared_ptr<const CubeLUT> &lut) { return lut && lut->size() == 2; }

} // namespace

namespace SelfTest {

QString LevelsVerdict::text() const {
    return u"LEVELS MIDTONES "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" lifted="_s +
           ReportText::flag(lifted) + u" ("_s + ReportText::format("%.3f", middle) + u" want "_s +
           ReportText::format("%.3f", want) + u") line="_s + ReportText::flag(line) + u" old="_s +
           ReportText::flag(old) + u" neutral="_s + ReportText::flag(neutral) + u" slider="_s +
           ReportText::flag(slider) + u" reach="_s + ReportText::flag(reach);
}

LevelsVerdict probeLevels() {
    LevelsVerdict v;
    const int n = ClipEffects::cubeDimension;
    const LevelsAdjust a = levelsOf(0, 255, 2);
    const CubeData cube = ClipEffects::adjustCube(std::nullopt, a);
    const auto grey = [&](int i) -> double {
        // Entry (i,i,i) of an n×n×n table holding four floats per entry, with the first index
        // fastest. For example, n=2 and i=1 give 4×(1+2×(1+2×1)) = 28. Without a cube, or past its
        // end, it reads -1.
        const qsizetype at = 4 * (i + qsizetype(n) * (i + qsizetype(n) * i));
        return cube && at < qsizetype(cube->size()) ? double((*cube)[size_t(at)]) : -1.0;
    };
    v.middle = grey(n / 2);
    // The wanted grey is the square root of the normalised index, matching midtones 2: i/(n−1) =
    // 0.25 would want 0.5.
    v.want = std::pow(double(n / 2) / double(n - 1), 1.0 / 2.0);
    // The ends must stay put: black below 0.001 and white above 0.999.
    v.lifted = within(v.middle, v.want, 0.002) && grey(0) < 0.001 && grey(n - 1) > 0.999;

    const LevelsAdjust b = levelsOf(20, 220, 0.6);
    const std::optional<double> g = b.gammaForMidtoneLevel(b.midtoneLevel());
    v.line = g && within(*g, 0.6, 0.001);

    // This record has no midtones key. It must still decode, and its gamma must be exactly 1.
    const QJsonDocument stored =
        QJsonDocument::fromJson(R"({"on":true,"black":10,"white":240})"_ba);
    const std::optional<LevelsAdjust> c = decodeRecord<LevelsAdjust>(stored.object());
    v.old = stored.isObject() && c && c->gamma() == 1;

    const LevelsAdjust d;
    v.neutral = d.isNeutral() && !a.isNeutral();

    // On the default 0–255 levels the handle must sit at 127.5 and 128 must give no gamma. Handle
    // 64 must give a gamma near 1.994 that converts back to 64.
    const LevelsAdjust e = levelsOf(0, 255, d.gammaForMidtoneLevel(64));
    v.slider = within(d.midtoneLevel(), 127.5, 0.01) && !d.gammaForMidtoneLevel(128) &&
               within(e.gamma(), 1.994, 0.01) && within(e.midtoneLevel(), 64, 0.01);

    // With black 30 and white 200, handle 0 must land at 32 and handle 255 at 198, two levels
    // inside each end.
    const LevelsAdjust r = levelsOf(30, 200, std::nullopt);
    const LevelsAdjust r0 = levelsOf(30, 200, r.gammaForMidtoneLevel(0));
    const LevelsAdjust r255 = levelsOf(30, 200, r0.gammaForMidtoneLevel(255));
    v.reach = within(r0.midtoneLevel(), 32, 0.01) && within(r255.midtoneLevel(), 198, 0.01);
    return v;
}

QString cubeDjiText() {
    return u"# Created by DJI\n# D-Log M to Rec.709\n\nLUT_3D_SIZE\t2\n"_s + cubeBody();
}

QString cubeTabsText() {
    QString body = cubeBody();
    body.replace(u' ', u'\t');
    // Each line ending becomes a trailing comment plus CRLF, e.g. "0.0\t0.0\t0.0 # row\r\n".
    body.replace(u"\n"_s, u" # row\r\n"_s);
    return u"TITLE \"Tabs\"\nDOMAIN_MIN 0 0 0\nLUT_3D_SIZE 2\n"_s + body;
}

QByteArray cubeLatinBytes() { return "# \xA9 2019\nLUT_3D_SIZE 2\n"_ba + cubeBody().toLatin1(); }

QString cubeBrokenText() { return u"LUT_3D_SIZE 2\n0 0 0\n"_s; }

QString CubeFilesVerdict::text() const {
    return u"CUBE FILES "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" dji="_s +
           ReportText::flag(dji) + u" tabs="_s + ReportText::flag(tabs) + u" latin="_s +
           ReportText::flag(latin) + u" broken="_s + ReportText::flag(broken) + u" identity="_s +
           ReportText::flag(identity);
}

CubeFilesVerdict probeCubeFiles(const QString &outDir) {
    const QString folder = QDir(outDir).filePath(u"luts"_s);
    // Neither mkpath nor the write is checked. The Latin-1 bytes are the only case here that is
    // read back through a file.
    QDir().mkpath(folder);
    const QString latinPath = QDir(folder).filePath(u"latin.cube"_s);
    QFile latinFile(latinPath);
    if (latinFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        latinFile.write(cubeLatinBytes());
    latinFile.close();

    CubeFilesVerdict v;
    const std::shared_ptr<const CubeLUT> dji = CubeLUT::fromText(cubeDjiText());
    v.dji = hasSizeTwo(dji);
    v.tabs = hasSizeTwo(CubeLUT::fromText(cubeTabsText()));
    v.latin = hasSizeTwo(CubeLUT::fromFile(latinPath));
    // broken holds when parsing the table with one row too few yields null.
    v.broken = !CubeLUT::fromText(cubeBrokenText());
    if (dji) {
        // An identity table must return the sampled point itself; the three absolute errors,
        // summed, must be below 1e-6.
        const std::array<double, 3> c = dji->sample(0.25, 0.5, 0.75);
        v.identity =
            std::fabs(c[0] - 0.25) + std::fabs(c[1] - 0.5) + std::fabs(c[2] - 0.75) < 0.000001;
    }
    return v;
}

} // namespace SelfTest
