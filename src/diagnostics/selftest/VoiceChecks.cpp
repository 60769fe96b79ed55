/*
 * Registers the voice isolation check under its two line names, both run by checkVoiceIsolation.
 */
#include "diagnostics/selftest/SelfTestChecks.h"
#include "diagnostics/selftest/VoiceIsolationCheck.h"

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

QList<CheckEntry> voiceChecks() {
    return {{{u"VOICE ISOLATION"_s, u"VOICE ISOLATION THREE"_s}, checkVoiceIsolation}};
}

} // namespace SelfTest
