// The pool our own background work runs on (transcription, scene tags, document loads, planners,
// measurements), never Qt's global pool: QtGui splits large fills, scaling and image conversions
// across the global pool and waits for them on the painting thread, so one long job of ours
// there would freeze painting for seconds on a two-core machine.
#pragma once

class QThreadPool;

QThreadPool &workPool();
