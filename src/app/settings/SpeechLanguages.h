// The speech-language menu's contents: the languages this system's recogniser can transcribe
// (US English while PocketSphinx's US-English model is installed), sorted by their names, the
// user's preferred languages it cannot, and the row's detail text. Names come from QLocale.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace SpeechLanguages {

constexpr const char *defaultsKey = "speechLanguage";

// Identifiers ("en-US") the recogniser has a model for under `modelRoot`.
QStringList supported(const QString &modelRoot = QStringLiteral("/usr/share/pocketsphinx/model"));
// The name of a locale identifier ("English (United States)"), the identifier without one.
QString name(const QString &identifier);
// Sorted by name with the current locale's collation; a name-less one by its identifier.
QStringList sorted(QStringList identifiers, const QLocale &locale = QLocale());
// The names of the preferred languages (in their order, each language once) whose language
// none of `supported` has; languages without a name are left out.
QStringList unavailable(const QStringList &supported, const QStringList &preferred);
// "Captions and search hear speech in this language." with a choice, else "Automatic uses
// your computer's language (English)."; then "<names> can't be transcribed on this computer."
QString detail(const QString &chosen, const QStringList &unavailableNames,
               const QLocale &locale = QLocale());

} // namespace SpeechLanguages
