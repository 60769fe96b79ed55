// The speech half of the recognition module: PocketSphinx.
#include "platform/recognition/module/RecognitionParts.h"

#include <pocketsphinx.h>

namespace {

struct DecoderDeleter {
    void operator()(ps_decoder_t *ps) const { ps_free(ps); }
};
struct ConfigDeleter {
    void operator()(cmd_ln_t *c) const { cmd_ln_free_r(c); }
};

// Runs one PocketSphinx decoder through successive utterances, starting one at construction and
// after each pause, and gathers the segments of every ended utterance into one list.
class SphinxDecoder final : public SpeechDecoder {
  public:
    SphinxDecoder(std::unique_ptr<cmd_ln_t, ConfigDeleter> config,
                  std::unique_ptr<ps_decoder_t, DecoderDeleter> ps)
        : m_config(std::move(config)), m_ps(std::move(ps)) {
        ps_start_utt(m_ps.get());
    }

    void feed(const std::int16_t *samples, std::size_t count) override {
        ps_process_raw(m_ps.get(), samples, count, FALSE, FALSE);
        // An utterance ends at each pause, so the search stays small on long files.
        const bool speech = ps_get_in_speech(m_ps.get());
        // Only a change from speech to silence ends an utterance; silence after silence is simply
        // fed on.
        if (m_inSpeech && !speech) {
            ps_end_utt(m_ps.get());
            collect();
            ps_start_utt(m_ps.get());
        }
        m_inSpeech = speech;
    }

    QList<Segment> finish() override {
        ps_end_utt(m_ps.get());
        collect();
        // The segments are moved out, so they are handed over once.
        return std::move(m_segments);
    }

  private:
    // Frame numbers of the segments count from the first sample fed, across utterances.
    void collect() {
        for (ps_seg_t *seg = ps_seg_iter(m_ps.get()); seg; seg = ps_seg_next(seg)) {
            Segment s;
            ps_seg_frames(seg, &s.firstFrame, &s.lastFrame);
            s.word = QString::fromUtf8(ps_seg_word(seg));
            m_segments.append(std::move(s));
        }
    }

    // Members are destroyed in reverse order, so the decoder is freed before the configuration it
    // was built from.
    std::unique_ptr<cmd_ln_t, ConfigDeleter> m_config;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> m_ps;
    QList<Segment> m_segments;
    bool m_inSpeech = false;
};

} // namespace

std::unique_ptr<SpeechDecoder>
RecognitionParts::openSpeech(const QByteArray &hmm, const QByteArray &lm, const QByteArray &dict) {
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                    "-dict", dict.constData(), "-logfn", "/dev/null", nullptr));
    if (!config)
        return nullptr;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> ps(ps_init(config.get()));
    if (!ps)
        return nullptr;
    return std::make_unique<SphinxDecoder>(std::move(config), std::move(ps));
}
