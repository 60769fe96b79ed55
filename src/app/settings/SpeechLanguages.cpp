/*
 * Turns locale identifiers into the speech-language menu's contents: which identifiers have an
 * installed model directory, their display names from QLocale, a collation-sorted list, the
 * preferred languages with no model, and the row's detail sentence. The functions share no state.
 * `sorted` ranks by `name`, and `unavailable` compares preferred languages against the output of
 * `supported`.
 */
#include "app/settings/SpeechLanguages.h"

#include <QCollator>
#include <QFileInfo>

#include <algorithm>

namespace {

// C and AnyLanguage return empty so that callers can treat "no real language" as nameless. Every
// other value uses Qt's language name.
QString speechLanguageName(QLocale::Language language) {
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    return QLocale::languageToString(language);
}

} // namespace

namespace SpeechLanguages {

// Only one model is probed. When <modelRoot>/en-us is a directory the result is {"en-US"};
// otherwise it is empty.
QStringList supported(const QString &modelRoot) {
    QStringList found;
    if (QFileInfo(modelRoot + QStringLiteral("/en-us")).isDir())
        found.append(QStringLiteral("en-US"));
    return found;
}

QString name(const QString &identifier) {
    const QLocale locale(identifier);
    const QString language = speechLanguageName(locale.language());
    // Falls back to the raw identifier when QLocale yields no real language or no BCP 47 name for
    // it.
    if (language.isEmpty() || locale.bcp47Name().isEmpty())
        return identifier;
    // A bare code such as "en" gives just "English". Any "-" or "_" adds the territory, so "en-US"
    // gives "English (United States)".
    if (!identifier.contains(u'-') && !identifier.contains(u'_'))
        return language;
    return language + QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + u')';
}

QStringList sorted(QStringList identifiers, const QLocale &locale) {
    QCollator collator(locale);
    // The stable sort keeps input order among identifiers whose names collate equal. Names are
    // recomputed on every comparison.
    std::stable_sort(
        identifiers.begin(), identifiers.end(),
        [&](const QString &a, const QString &b) { return collator.compare(name(a), name(b)) < 0; });
    return identifiers;
}

// Coverage is by language only, so a supported "en-US" also covers a preferred "en-GB".
QStringList unavailable(const QStringList &supported, const QStringList &preferred) {
    QList<QLocale::Language> covered;
    for (const QString &id : supported)
        covered.append(QLocale(id).language());
    QList<QLocale::Language> taken;
    QStringList names;
    for (const QString &id : preferred) {
        const QLocale::Language language = QLocale(id).language();
        // `taken` removes duplicates: preferred "de-DE" then "de-AT" yield "German" once.
        if (language == QLocale::C || language == QLocale::AnyLanguage ||
            covered.contains(language) || taken.contains(language))
            continue;
        taken.append(language);
        if (const QString n = speechLanguageName(language); !n.isEmpty())
            names.append(n);
    }
    return names;
}

QString detail(const QString &chosen, const QStringList &unavailableNames, const QLocale &locale) {
    QString own = speechLanguageName(locale.language());
    if (own.isEmpty())
        own = QStringLiteral("your computer's");
    QString text = chosen.isEmpty()
                       ? QStringLiteral("Automatic uses your computer's language (%1).").arg(own)
                       : QStringLiteral("Captions and search hear speech in this language.");
    // For example, names {"German", "French"} append " German, French can't be transcribed on this
    // computer."
    if (!unavailableNames.isEmpty())
        text += u' ' + unavailableNames.join(QStringLiteral(", ")) +
                QStringLiteral(" can't be transcribed on this computer.");
    return text;
}

} // namespace SpeechLanguages
