// Sound output: the device thread's mixing cost per second of output for 6 lanes at 48 kHz
// (the time per iteration, which renders one second in 10 ms periods), and the cost of queuing
// one second of 6 lanes on the caller's thread, converted from 44.1 kHz (and at 48 kHz, which
// is only copied).
#include "platform/audio/AudioRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Six lanes stand for six sound tracks mixed together; the same count fills both benchmarks.
constexpr int kLanes = 6;
constexpr double kDeviceRate = 48000;
// 480 frames at 48 kHz is one 10 ms period, so 100 periods make one second of output.
constexpr qsizetype kPeriodFrames = 480;

// Hands the render function to the benchmark, which calls it as a device thread would.
class CaptureDevice final : public AudioDevice {
  public:
    // Keeps the format and render function and starts no thread; the benchmark's own loop then
    // calls render() where a device thread would.
    bool start(const Format &format, Render render) override {
        m_format = format;
        m_render = std::move(render);
        return true;
    }
    void stop() override { m_render = nullptr; }
    bool isRunning() const override { return bool(m_render); }
    Format format() const override { return m_format; }
    std::optional<Latency> latency() const override { return Latency{kDeviceRate, 0, 0, 480, 0}; }
    std::shared_ptr<PlayerClock> clock() const override { return PlayerClock::steady(); }
    // Calls the stored render function directly, so it is only meaningful between start() and
    // stop().
    void render(float *out, qsizetype frames, double hostTime) { m_render(out, frames, hostTime); }

  private:
    Format m_format{int(kDeviceRate), 2};
    Render m_render;
};

// Tenth-second buffers of a stereo tone, as the lanes' readers give them.
std::vector<AudioBuffer> tone(double rate, double frequency) {
    std::vector<AudioBuffer> buffers;
    // Ten buffers of a tenth of the rate make one second: 4,800 frames each at 48 kHz, 4,410 at
    // 44.1 kHz.
    const qsizetype frames = qsizetype(rate / 10);
    for (int i = 0; i < 10; ++i) {
        AudioBuffer buffer;
        // Buffer i starts at i·frames/rate seconds; at 48 kHz buffer 3 starts at 14,400/48,000 =
        // 0.3 s.
        buffer.presentationTime = MediaTime(i * frames, qint32(rate));
        buffer.sampleRate = rate;
        buffer.frames = frames;
        // Samples are interleaved stereo, left then right, so a buffer holds twice its frame
        // count.
        buffer.samples.resize(frames * 2);
        for (qsizetype f = 0; f < frames; ++f) {
            // The phase uses the frame's index across all ten buffers, so the sine runs on
            // unbroken from one buffer into the next.
            const float v =
                float(0.2 * std::sin(2 * M_PI * frequency * double(i * frames + f) / rate));
            buffer.samples[2 * f] = v;
            buffer.samples[2 * f + 1] = -v;
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

void BM_MixSixLanes48k(benchmark::State &state) {
    auto device = std::make_shared<CaptureDevice>();
    RenderSynchronizer sync(device);
    std::vector<std::shared_ptr<AudioRenderer>> renderers;
    std::vector<std::vector<AudioBuffer>> sound;
    for (int lane = 0; lane < kLanes; ++lane) {
        renderers.push_back(std::make_shared<AudioRenderer>());
        renderers.back()->setVolume(0.8f);
        sync.addRenderer(renderers.back());
        // Each lane gets its own pitch: 220, 440, up to 1,320 Hz for lane 6.
        sound.push_back(tone(kDeviceRate, 220.0 * (lane + 1)));
    }
    std::vector<float> out(kPeriodFrames * 2);
    for (auto _ : state) {
        // Refilling is kept out of the timing, so each timed pass mixes lanes that hold a full
        // second of sound.
        state.PauseTiming();
        for (int lane = 0; lane < kLanes; ++lane) {
            renderers[lane]->flush();
            for (const AudioBuffer &buffer : sound[lane])
                renderers[lane]->enqueueSampleBuffer(buffer);
        }
        const double host = 1000.0;
        // The host time given here is the same base the periods below add their offsets to.
        sync.setRate(1, MediaTime(0, 1), host);
        state.ResumeTiming();
        // 100 calls of 480 frames, each host time 10 ms after the last.
        for (qsizetype at = 0; at < qsizetype(kDeviceRate); at += kPeriodFrames)
            device->render(out.data(), kPeriodFrames, host + double(at) / kDeviceRate);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["output_s_per_cpu_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixSixLanes48k)->Unit(benchmark::kMicrosecond);

void BM_EnqueueSixLanes(benchmark::State &state) {
    const double rate = double(state.range(0));
    auto device = std::make_shared<CaptureDevice>();
    RenderSynchronizer sync(device);
    std::vector<std::shared_ptr<AudioRenderer>> renderers;
    const std::vector<AudioBuffer> sound = tone(rate, 440);
    for (int lane = 0; lane < kLanes; ++lane) {
        renderers.push_back(std::make_shared<AudioRenderer>());
        sync.addRenderer(renderers.back());
    }
    for (auto _ : state) {
        for (const auto &renderer : renderers) {
            for (const AudioBuffer &buffer : sound)
                renderer->enqueueSampleBuffer(buffer);
            // Flushing after queueing empties the renderer, so each iteration queues into an empty
            // queue; the flush's cost is timed too.
            renderer->flush();
        }
    }
    state.counters["sound_s_per_cpu_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnqueueSixLanes)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

} // namespace
