// The SPEECH LANGUAGE check: how the speech-language setting ("speechLanguage", a locale
// identifier; empty or absent for the system's language) turns into the locale transcription
// uses. A language the recogniser cannot hear gives no locale but a readable name; Vietnamese
// gives the recogniser's own locale for "vi_VN"; Spanish a Spanish locale; an empty setting a
// locale of the system's language. The setting is changed while the check runs and the user's
// own value (or its absence) is put back. Main thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace SelfTest {

struct RunState;

// The locale the recogniser transcribes for a chosen identifier, none when it cannot.
using SupportedLocale = std::function<std::optional<QString>(const QString &identifier)>;

struct SpeechChoice {
    std::optional<QString> locale;
    QString name; // for display; never absent, possibly empty
};
// The choice for the stored setting: its identifier when it is a non-empty text, else the
// system's locale; named by its language, or by the identifier when it has none.
SpeechChoice chosenSpeechLocale(const SupportedLocale &supported);

struct SpeechLanguageProbe {
    bool unsupported = false;
    bool vietnamese = false;
    bool spanish = false;
    bool automatic = false;
    QString vietnameseName;
    std::optional<QString> spanishLocale;
    std::optional<QString> automaticLocale;

    bool passed() const { return unsupported && vietnamese && spanish && automatic; }
    QString line() const;
};
// Chooses "qaa_ZZ", "vi_VN", "es_ES" and "" in turn, then restores the setting.
SpeechLanguageProbe probeSpeechLanguage(const SupportedLocale &supported);

// The identifiers of `wanted` the recogniser has no locale for, in order.
QStringList missingSpeechLocales(const SupportedLocale &supported, const QStringList &wanted);
// "SPEECH LANGUAGE SKIP needs speech models for es_ES and vi_VN (only en_US is installed)".
QString speechLanguageSkipLine(const QStringList &missing, const QStringList &installed);

// Writes nothing where speech cannot be transcribed at all, a SKIP line where the recogniser
// lacks the models the probes need, else the probe's line, whose verdict it ANDs into the run.
void checkSpeechLanguage(RunState &run);

} // namespace SelfTest
