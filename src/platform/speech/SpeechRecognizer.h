// On-device speech to text: PocketSphinx with its US-English model, fed 16 kHz mono from the
// FFmpeg sound reader. One call hears one file; word times come from the decoder's segments.
// Blocking; call off the main thread. Any thread, one call per thread at a time (every call
// makes its own decoder).
#pragma once

#include "platform/av/ReadCancel.h"

#include <QList>
#include <QString>

class SpeechRecognizer {
  public:
    struct Word {
        double start = 0; // seconds of the file
        double end = 0;
        QString text;
        friend bool operator==(const Word &, const Word &) = default;
    };
    struct Heard {
        enum class Outcome {
            heard,   // the whole sound was read
            cut,     // reading stopped early (stalled, cancelled or a read error): partial words
            noSound, // the file has no sound stream
            failed   // the file or the model could not be opened
        };
        Outcome outcome = Outcome::failed;
        QList<Word> words; // sorted by start
        QString error;
    };

    // The folder of the model (acoustic model, language model, dictionary).
    static QString modelFolder();
    // The model is installed.
    static bool isAvailable();
    // The locale the model hears ("en_US").
    static QString language() { return QStringLiteral("en_US"); }
    // A locale name ("en", "en_GB", "en-US") the model can transcribe.
    static bool supports(const QString &localeName);

    // Hears the file's first sound stream. `cancel`, set from any thread, stops the read; a
    // read without progress for `stallTimeout` seconds stops too.
    static Heard hear(const QString &path, const ReadCancelPtr &cancel = {},
                      double stallTimeout = 15.0);

    // Decoder words that are not speech: sentence marks, silence, fillers ("[NOISE]"), and the
    // "(2)" of alternative pronunciations cut off. Empty when the word is dropped.
    static QString cleanWord(const QString &decoderWord);
};
