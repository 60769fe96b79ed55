/*
 * Reads the stored speech-language setting and turns it into a display name and, through a
 * caller-supplied recogniser query, a transcription locale. The probe writes four identifiers into
 * that setting one after another, reads each back through the same path, then restores what was
 * there before. checkSpeechLanguage runs the probe only when transcription is available and the
 * engine has locales for both Spanish and Vietnamese; otherwise it writes nothing or a skip line.
 * The probe's verdict is ANDed into the run's flag, so one failure keeps the run failed.
 */
#include "diagnostics/selftest/SpeechLanguageCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/SelfTestRun.h"
#include "media/Transcripts.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <QVariant>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

// The probe writes this key and chosenSpeechLocale reads it, so each choice the probe makes is
// seen by the next read.
const QString settingKey = u"speechLanguage"_s;

// A locale whose language Qt reports as C or AnyLanguage is named by the identifier itself; any
// other is named by its language, so "es_ES" is shown as "Spanish".
SpeechChoice chosenWith(const QString &value, const SupportedLocale &supported) {
    SpeechChoice choice;
    // As the transcript store reads the setting: the C locale of a bare system stands for US
    // English, which is what the recogniser hears by default.
    const QString identifier = value.isEmpty() ? QLocale::system().name() : value;
    const QLocale locale(identifier);
    choice.name = locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage
                      ? identifier
                      : QLocale::languageToString(locale.language());
    // With no query, or an empty identifier, the locale stays absent. A bare "C" is asked for as
    // "en_US", so the C locale is treated as US English.
    if (supported && !identifier.isEmpty())
        choice.locale = supported(identifier == u"C"_s ? u"en_US"_s : identifier);
    return choice;
}

// Absent locales print as "-", so the report line keeps the same fields either way.
QString orDash(const std::optional<QString> &text) { return text ? *text : u"-"_s; }

} // namespace

SpeechChoice chosenSpeechLocale(const SupportedLocale &supported) {
    const QVariant stored = UserDefaults::value(settingKey);
    // A stored value that is not text, such as a number, is treated like an absent setting and
    // falls back to the system locale.
    const QString value = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    return chosenWith(value, supported);
}

QString SpeechLanguageProbe::line() const {
    const auto flag = ReportText::flag;
    return u"SPEECH LANGUAGE "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" unsupported="_s +
           flag(unsupported) + u" vietnamese="_s + flag(vietnamese) + u" ("_s + vietnameseName +
           u") spanish="_s + flag(spanish) + u" ("_s + orDash(spanishLocale) + u") automatic="_s +
           flag(automatic) + u" ("_s + orDash(automaticLocale) + u")"_s;
}

SpeechLanguageProbe probeSpeechLanguage(const SupportedLocale &supported) {
    // Captured before any write so the end can tell an absent key (invalid QVariant), which is
    // removed, from a stored value, which is written back.
    const QVariant before = UserDefaults::value(settingKey);
    // The recogniser's own answer for "vi_VN", which the Vietnamese choice must match exactly.
    // With no query, both sides are empty and compare equal.
    const std::optional<QString> reference = supported ? supported(u"vi_VN"_s) : std::nullopt;
    const auto choose = [&](const QString &value) {
        UserDefaults::setValue(settingKey, value);
        return chosenSpeechLocale(supported);
    };
    const SpeechChoice unsupported = choose(u"qaa_ZZ"_s);
    const SpeechChoice vietnamese = choose(u"vi_VN"_s);
    const SpeechChoice spanish = choose(u"es_ES"_s);
    // The empty choice exercises the system-locale path.
    const SpeechChoice automatic = choose(QString());
    if (before.isValid())
        UserDefaults::setValue(settingKey, before);
    else
        UserDefaults::remove(settingKey);

    SpeechLanguageProbe probe;
    // Passes only when the unknown identifier gets no locale but still has a non-empty name to
    // show.
    probe.unsupported = !unsupported.locale && !unsupported.name.isEmpty();
    probe.vietnamese = vietnamese.locale == reference && !vietnamese.name.isEmpty();
    probe.vietnameseName = vietnamese.name;
    // Any locale whose language is Spanish passes, not only "es_ES".
    probe.spanish = spanish.locale && QLocale(*spanish.locale).language() == QLocale::Spanish;
    probe.spanishLocale = spanish.locale;
    probe.automatic = automatic.locale.has_value();
    probe.automaticLocale = automatic.locale;
    return probe;
}

// With no query at all, every wanted identifier counts as missing.
QStringList missingSpeechLocales(const SupportedLocale &supported, const QStringList &wanted) {
    QStringList missing;
    for (const QString &id : wanted)
        if (!supported || !supported(id))
            missing.append(id);
    return missing;
}

QString speechLanguageSkipLine(const QStringList &missing, const QStringList &installed) {
    // An engine that lists no languages reads as "only none is installed".
    const QString have = installed.isEmpty() ? u"none"_s : installed.join(u" and "_s);
    return u"SPEECH LANGUAGE SKIP needs speech models for "_s + missing.join(u" and "_s) +
           u" (only "_s + have + u" is installed)"_s;
}

void checkSpeechLanguage(RunState &run) {
    // When nothing can be transcribed, no line is written and run.ok is left as it was.
    if (!Transcripts::isAvailable())
        return;
    const Transcripts::Engine engine = Transcripts::builtInEngine();
    const QStringList missing =
        missingSpeechLocales(engine.supportedLocale, {u"es_ES"_s, u"vi_VN"_s});
    if (!missing.isEmpty()) {
        writeLineToStandardError(speechLanguageSkipLine(
            missing, engine.supportedLanguages ? engine.supportedLanguages() : QStringList{}));
        return;
    }
    const SpeechLanguageProbe probe = probeSpeechLanguage(engine.supportedLocale);
    writeLineToStandardError(probe.line());
    run.ok = run.ok && probe.passed();
}

} // namespace SelfTest
