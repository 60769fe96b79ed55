/*
 * Turns a file's sound into timed words. The file is opened first only to check that it has a
 * sound stream; then the model and the recogniser module are checked and a fresh decoder is
 * opened. The reader's 16 kHz mono float samples are converted to 16-bit PCM and fed to the
 * decoder in chunks, with a stall guard watching the loop and the playback gate yielded to before
 * each chunk. The decoder's segments become words with times in seconds, sorted by start, and a
 * read that ends early keeps the words heard so far under the outcome cut.
 */
#include "platform/speech/SpeechRecognizer.h"

#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/PlaybackGate.h"
#include "platform/av/StallGuard.h"
#include "platform/recognition/RecognitionModule.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int sampleRate = 16000;
constexpr int framesPerSecond = 100; // the decoder's feature frame rate
// 1600 samples at 16000 per second: one tenth of a second per read.
constexpr qsizetype chunkFrames = 1600;

} // namespace

QString SpeechRecognizer::modelFolder() { return u"/usr/share/pocketsphinx/model/en-us"_s; }

bool SpeechRecognizer::isAvailable() {
    const QDir d(modelFolder());
    return QFileInfo(d.filePath(u"en-us/mdef"_s)).isFile() &&
           QFileInfo(d.filePath(u"en-us.lm.bin"_s)).isFile() &&
           QFileInfo(d.filePath(u"cmudict-en-us.dict"_s)).isFile();
}

bool SpeechRecognizer::supports(const QString &localeName) {
    // Takes the part before '_', then the part before '-', lowercased, so "en_GB" and "EN-us" both
    // give "en".
    const QString language = localeName.section(u'_', 0, 0).section(u'-', 0, 0).toLower();
    return language == u"en"_s;
}

QString SpeechRecognizer::cleanWord(const QString &decoderWord) {
    QString w = decoderWord.trimmed();
    if (w.startsWith(u'<') || w.startsWith(u'[') || w.startsWith(u"++"_s))
        return {};
    // A parenthesis at index 0 is not cut, so this never leaves the word empty; "read(2)" becomes
    // "read".
    if (const qsizetype paren = w.indexOf(u'('); paren > 0 && w.endsWith(u')'))
        w.truncate(paren);
    return w;
}

SpeechRecognizer::Heard SpeechRecognizer::hear(const QString &path, const ReadCancelPtr &cancel,
                                               double stallTimeout) {
    Heard heard;
    {
        // The opened asset is used only for these checks and goes out of scope at the brace,
        // before the reader opens the file again.
        const AvAsset::Opened opened = AvAsset::open(path);
        if (!opened.asset) {
            heard.error = opened.error;
            return heard;
        }
        if (!opened.asset->hasAudio()) {
            heard.outcome = Heard::Outcome::noSound;
            return heard;
        }
    }
    if (!isAvailable()) {
        heard.error = u"The speech model is not installed."_s;
        return heard;
    }
    const RecognitionApi *api = RecognitionModule::api();
    if (!api) {
        heard.error = u"The speech recogniser could not be loaded."_s;
        return heard;
    }
    const QDir model(modelFolder());
    const QByteArray hmm = model.filePath(u"en-us"_s).toLocal8Bit();
    const QByteArray lm = model.filePath(u"en-us.lm.bin"_s).toLocal8Bit();
    const QByteArray dict = model.filePath(u"cmudict-en-us.dict"_s).toLocal8Bit();
    const std::unique_ptr<SpeechDecoder> decoder = api->openSpeech(hmm, lm, dict);
    if (!decoder) {
        heard.error = u"The speech model could not be read."_s;
        return heard;
    }

    AvAudioReader reader;
    AvAudioReader::Options options;
    options.cancel = cancel ? cancel : std::make_shared<ReadCancel>();
    if (!reader.open(path, sampleRate, 1, options)) {
        heard.error = reader.errorString();
        return heard;
    }
    StallGuard guard(reader.canceller(), stallTimeout);

    std::vector<float> samples(chunkFrames);
    std::vector<std::int16_t> pcm(chunkFrames);
    bool complete = true;
    for (;;) {
        PlaybackGate::yieldToHolds();
        // Touched before and after each read, so slow reading and slow decoding are both measured
        // from the last progress.
        guard.touch();
        const qsizetype n = reader.read(samples.data(), chunkFrames);
        // A negative count means a failure or cancellation: the loop stops, the words so far are
        // kept and the outcome becomes cut.
        if (n < 0) {
            complete = false;
            break;
        }
        if (n == 0)
            break;
        guard.touch();
        for (qsizetype i = 0; i < n; ++i)
            pcm[size_t(i)] =
                std::int16_t(std::lround(std::clamp(samples[size_t(i)], -1.0f, 1.0f) * 32767.0f));
        decoder->feed(pcm.data(), size_t(n));
    }
    guard.stop();
    for (const SpeechDecoder::Segment &segment : decoder->finish()) {
        const QString text = cleanWord(segment.word);
        if (!text.isEmpty())
            heard.words.append({double(segment.firstFrame) / framesPerSecond,
                                double(segment.lastFrame + 1) / framesPerSecond, text});
    }
    // A stable sort keeps the decoder's order among words with the same start.
    std::stable_sort(heard.words.begin(), heard.words.end(),
                     [](const Word &a, const Word &b) { return a.start < b.start; });
    heard.outcome = complete ? Heard::Outcome::heard : Heard::Outcome::cut;
    if (!complete)
        heard.error = reader.errorString();
    return heard;
}
