#include "platform/speech/SpeechRecognizer.h"

#include "platform/av/AvAsset.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/StallGuard.h"

#include <QDir>
#include <QFileInfo>

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int sampleRate = 16000;
constexpr int framesPerSecond = 100; // the decoder's feature frame rate
constexpr qsizetype chunkFrames = 1600;

struct DecoderDeleter {
    void operator()(ps_decoder_t *ps) const { ps_free(ps); }
};
struct ConfigDeleter {
    void operator()(cmd_ln_t *c) const { cmd_ln_free_r(c); }
};

} // namespace

QString SpeechRecognizer::modelFolder() { return u"/usr/share/pocketsphinx/model/en-us"_s; }

bool SpeechRecognizer::isAvailable() {
    const QDir d(modelFolder());
    return QFileInfo(d.filePath(u"en-us/mdef"_s)).isFile() &&
           QFileInfo(d.filePath(u"en-us.lm.bin"_s)).isFile() &&
           QFileInfo(d.filePath(u"cmudict-en-us.dict"_s)).isFile();
}

bool SpeechRecognizer::supports(const QString &localeName) {
    const QString language = localeName.section(u'_', 0, 0).section(u'-', 0, 0).toLower();
    return language == u"en"_s;
}

QString SpeechRecognizer::cleanWord(const QString &decoderWord) {
    QString w = decoderWord.trimmed();
    if (w.startsWith(u'<') || w.startsWith(u'[') || w.startsWith(u"++"_s))
        return {};
    if (const qsizetype paren = w.indexOf(u'('); paren > 0 && w.endsWith(u')'))
        w.truncate(paren);
    return w;
}

SpeechRecognizer::Heard SpeechRecognizer::hear(const QString &path, const ReadCancelPtr &cancel,
                                               double stallTimeout) {
    Heard heard;
    {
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
    const QDir model(modelFolder());
    const QByteArray hmm = model.filePath(u"en-us"_s).toLocal8Bit();
    const QByteArray lm = model.filePath(u"en-us.lm.bin"_s).toLocal8Bit();
    const QByteArray dict = model.filePath(u"cmudict-en-us.dict"_s).toLocal8Bit();
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                    "-dict", dict.constData(), "-logfn", "/dev/null", nullptr));
    if (!config) {
        heard.error = u"The speech model could not be read."_s;
        return heard;
    }
    std::unique_ptr<ps_decoder_t, DecoderDeleter> ps(ps_init(config.get()));
    if (!ps) {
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

    // Frame numbers of the segments count from the first sample fed, across utterances.
    const auto collect = [&] {
        for (ps_seg_t *seg = ps_seg_iter(ps.get()); seg; seg = ps_seg_next(seg)) {
            const QString text = cleanWord(QString::fromUtf8(ps_seg_word(seg)));
            if (text.isEmpty())
                continue;
            int first = 0, last = 0;
            ps_seg_frames(seg, &first, &last);
            heard.words.append(
                {double(first) / framesPerSecond, double(last + 1) / framesPerSecond, text});
        }
    };

    std::vector<float> samples(chunkFrames);
    std::vector<int16> pcm(chunkFrames);
    bool complete = true;
    bool inSpeech = false;
    ps_start_utt(ps.get());
    for (;;) {
        const qsizetype n = reader.read(samples.data(), chunkFrames);
        if (n < 0) {
            complete = false;
            break;
        }
        if (n == 0)
            break;
        guard.touch();
        for (qsizetype i = 0; i < n; ++i)
            pcm[size_t(i)] =
                int16(std::lround(std::clamp(samples[size_t(i)], -1.0f, 1.0f) * 32767.0f));
        ps_process_raw(ps.get(), pcm.data(), size_t(n), FALSE, FALSE);
        // An utterance ends at each pause, so the search stays small on long files.
        const bool speech = ps_get_in_speech(ps.get());
        if (inSpeech && !speech) {
            ps_end_utt(ps.get());
            collect();
            ps_start_utt(ps.get());
        }
        inSpeech = speech;
    }
    guard.stop();
    ps_end_utt(ps.get());
    collect();
    std::stable_sort(heard.words.begin(), heard.words.end(),
                     [](const Word &a, const Word &b) { return a.start < b.start; });
    heard.outcome = complete ? Heard::Outcome::heard : Heard::Outcome::cut;
    if (!complete)
        heard.error = reader.errorString();
    return heard;
}
