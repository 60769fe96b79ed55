// The compositor of every built timeline: answers each frame request on its own serial
// thread by composing the request's timeline instruction, and renders single frames directly
// for the scrub path. The HDR kind accepts 10-bit sources and writes half-float HLG.
#pragma once

#include "platform/SerialQueue.h"
#include "platform/av/VideoComposition.h"
#include "render/RenderLayer.h"

#include <QSize>

#include <functional>
#include <memory>
#include <mutex>

class TimelineCompositor : public VideoCompositor {
  public:
    TimelineCompositor();
    ~TimelineCompositor() override; // queued requests are answered as cancelled

    PixelBufferAttributes sourcePixelBufferAttributes() const override;
    PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const override;
    void startVideoCompositionRequest(RequestPtr request) override;
    void cancelAllPendingVideoCompositionRequests() override;

    // Pictures of track, reversed and decoded layers for the direct form: (index in layers,
    // layer) to the source picture before orientation, values as decoded; null for none.
    using FrameSource = std::function<Image(int index, const RenderLayer &layer)>;

    // One frame of `instruction` at composition time t (already nudged by 0.0001 s) for an
    // output of `size`, canvas coordinates, cropped to (0, 0, size).
    static Image composeImage(const TimelineInstruction &instruction, double t, QSize size,
                              const FrameSource &frames);
    // The request form: track frames from the request, reversed and decoded frames from the
    // layers' frame servers.
    static Image composeImage(const TimelineInstruction &instruction,
                              const VideoCompositionRequest &request, double t, QSize size);
    // A composed frame into `buffer` (RGBA8888 for SDR, RGBA16FPx4 HLG for HDR) and tagged.
    static void render(const Image &image, PixelBuffer &buffer, bool hdr, QSize size);

    // Pictures of track, reversed and decoded layers as decoded (any format, lower-left corner
    // at the origin); null for none.
    using DecodedSource = std::function<QImage(int index, const RenderLayer &layer)>;
    // composeImage then render, with the same pixels; a frame whose bottom layer is a decoded
    // frame shown as it is (the usual frame of playback) is drawn a row at a time without
    // a whole float picture. `buffer`'s image is replaced.
    static void renderFrame(const TimelineInstruction &instruction, double t, QSize size,
                            const DecodedSource &frames, PixelBuffer &buffer);
    // renderFrame with a request's frames, as a request is answered.
    static void renderRequest(const TimelineInstruction &instruction,
                              const VideoCompositionRequest &request, double t, QSize size,
                              PixelBuffer &buffer);
    static void setColorAttachments(PixelBuffer &buffer, bool hdr);

  protected:
    virtual bool isHDR() const { return false; }

  private:
    // The generation and the requests not yet processed, shared with the queued work items so
    // that an item outliving the compositor still finds something to ask.
    struct State;
    static void processRequest(State &state, const RequestPtr &request, quint64 generation);
    std::shared_ptr<State> m_state;
    std::unique_ptr<SerialQueue> m_queue;
};

class HDRTimelineCompositor : public TimelineCompositor {
  public:
    PixelBufferAttributes sourcePixelBufferAttributes() const override;
    PixelBufferAttributes requiredPixelBufferAttributesForRenderContext() const override;
    bool supportsHDRSourceFrames() const override { return true; }
    bool supportsWideColorSourceFrames() const override { return true; }

  protected:
    bool isHDR() const override { return true; }
};
