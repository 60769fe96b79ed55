// The scan of a reference video: its identity with a digest, then at most 720 frames sampled
// forward in one pass, in batches of 24 between which a cancel is seen, each cut to a 12 × 8 colour
// grid, a cut wherever two consecutive grids differ by a fifth of full scale or so. Every time
// counts from the container's start.
//
// scan() blocks on reading and decoding: call it from a worker thread. Cancelling the token
// ends it after the batch in hand.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5Reference.h"

#include <QImage>
#include <QList>
#include <QUrl>

#include <functional>

struct K5ReferenceScan {
    K5ReferenceFile source; // read with a digest
    double duration = 0;    // seconds, finite and above 0
    double step = 0;        // seconds between samples
    double fps = 0;         // nominal rate of the first video stream; 0 when unknown
    QList<double> starts;   // cut times, ascending, from 0
    qint64 samples = 0;

    static constexpr int maxSamples = 720;
    static constexpr int batchSize = 24;
    static constexpr double cutThreshold = 0.19;

    // Called on the scanning thread once the samples are planned (done 0) and after each batch.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    static K5ReferenceOutcome<K5ReferenceScan>
    scan(const QUrl &url, const K5ReferenceCancelPtr &cancel = {}, const Progress &progress = {});

    // Everything but the closing identity check.
    static K5ReferenceOutcome<K5ReferenceScan>
    sample(const QUrl &url, const K5ReferenceCancelPtr &cancel, const Progress &progress);

    // The steps of scan(), for tests.
    static double stepFor(double duration, double fps);
    static QList<double> sampleTimes(double duration, double step);
    // A picture squeezed to 12 × 8 RGB, aspect ignored.
    static QImage grid(const QImage &picture);
    // Mean absolute channel difference of two grids, 0 to 1.
    static double difference(const QImage &a, const QImage &b);
    // Whether a sample at `time` whose grid differs by `difference` opens a new shot.
    static bool isCut(double difference, double time, double lastStart, double step,
                      double duration, double fps);
};
