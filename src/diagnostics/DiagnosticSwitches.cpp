/*
 * Turns command-line arguments into one `DiagnosticLaunch`, giving path arguments as absolute
 * paths against the working folder. It also parses the optional voice amount with a
 * locale-independent reader and maps a kind back to its switch.
 */
#include "diagnostics/DiagnosticSwitches.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// An absolute argument stays as given; a relative one is joined to the current working folder.
QString absolutePath(const QString &text) { return QDir::current().absoluteFilePath(text); }

// Takes every argument from `from` to the end, including any later switches.
QStringList absolutePaths(const QStringList &arguments, qsizetype from) {
    QStringList paths;
    for (qsizetype i = from; i < arguments.size(); ++i)
        paths.append(absolutePath(arguments[i]));
    return paths;
}

// Requires non-empty text, which the caller checks first. These are the C white-space characters
// that `strtod` would otherwise skip in silence.
bool startsWithBlank(const QString &text) {
    const QChar c = text.front();
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

} // namespace

double readVoiceAmount(const QString &text) {
    constexpr double fallback = 100.0;
    if (text.isEmpty() || startsWithBlank(text))
        return fallback;
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0'))
        return fallback;
    // A C locale made once, so "50.5" parses the same under any user locale, while "50,5" stops at
    // the comma and falls back.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // Rejects text with no number and text with anything after it, such as "50%".
    if (end == bytes.constData() || end != bytes.constData() + bytes.size())
        return fallback;
    // NaN would be saved as null in the project, and the amount is a percentage.
    if (std::isnan(value))
        return fallback;
    // Infinities clamp too: "inf" gives 100, "-inf" and "-5" give 0, "150" gives 100.
    return std::clamp(value, 0.0, 100.0);
}

DiagnosticLaunch matchDiagnosticSwitches(const QStringList &arguments) {
    using Kind = DiagnosticLaunch::Kind;
    const auto after = [&](const QString &name) -> qsizetype {
        const qsizetype i = arguments.indexOf(name);
        // A found switch always gives at least 1, so `i > 0` means "present".
        return i < 0 ? -1 : i + 1;
    };
    const qsizetype count = arguments.size();
    if (const qsizetype i = after(u"--bench"_s); i > 0 && i < count)
        return {Kind::bench, {absolutePath(arguments[i])}};
    // No further argument is needed: `["prog", "--bench-files"]` gives a run with no paths.
    if (const qsizetype i = after(u"--bench-files"_s); i > 0)
        return {Kind::benchFiles, absolutePaths(arguments, i)};
    if (const qsizetype i = after(u"--reverse-bench"_s); i > 0)
        return {Kind::reverseBench, absolutePaths(arguments, i)};
    if (const qsizetype i = after(u"--enhance-check"_s); i > 0 && i < count) {
        // Example: `["prog", "--enhance-check", "a.mov", "40"]` gives amount 40; without the
        // fourth argument it is 100.
        const double amount = i + 1 < count ? readVoiceAmount(arguments[i + 1]) : 100.0;
        return {Kind::enhanceCheck, {absolutePath(arguments[i])}, amount};
    }
    if (const qsizetype i = after(u"--selftest"_s); i > 0 && i + 1 < count)
        return {Kind::selftest, {absolutePath(arguments[i]), absolutePath(arguments[i + 1])}};
    return {};
}

QString switchName(DiagnosticLaunch::Kind kind) {
    using Kind = DiagnosticLaunch::Kind;
    switch (kind) {
    case Kind::none:
        return {};
    case Kind::bench:
        return u"--bench"_s;
    case Kind::benchFiles:
        return u"--bench-files"_s;
    case Kind::reverseBench:
        return u"--reverse-bench"_s;
    case Kind::enhanceCheck:
        return u"--enhance-check"_s;
    case Kind::selftest:
        return u"--selftest"_s;
    }
    // Reached only by a value outside the listed kinds.
    return {};
}
