// Recipe versions and local media of the recipe tests: a version with every kind of slot, and
// small pictures, clips and sounds made by ffmpeg at test time.
#pragma once

#include "K5Fixtures.h"

#include "k5/orlo/K5OrloWorkflow.h"

#include <QDir>

// Seconds 4…10, ratio 16:9; first and last frames, up to four reference images, up to two
// reference videos of 16 s together, one reference sound.
inline K5OrloWorkflow k5OrloWorkflow() {
    K5OrloWorkflow workflow;
    workflow.workflowID = u"wf-test"_s;
    workflow.version = u"1.0.0"_s;
    workflow.label = u"测试配方"_s;
    workflow.secondsMinimum = 4;
    workflow.secondsMaximum = 10;
    workflow.defaultSeconds = 6;
    workflow.seedMaximum = 4503599627370495;
    workflow.ratios = {u"16:9"_s, u"9:16"_s};
    workflow.defaultRatio = u"16:9"_s;
    workflow.mediaSlots.insert(K5OrloRole::first, {K5OrloRole::first, u"首帧"_s, 0, 1, {}});
    workflow.mediaSlots.insert(K5OrloRole::last, {K5OrloRole::last, u"尾帧"_s, 0, 1, {}});
    workflow.mediaSlots.insert(K5OrloRole::images, {K5OrloRole::images, u"参考图"_s, 0, 4, {}});
    workflow.mediaSlots.insert(
        K5OrloRole::video,
        {K5OrloRole::video, u"参考视频"_s, 0, 2, {{u"maximum_total_duration_seconds"_s, 16}}});
    workflow.mediaSlots.insert(K5OrloRole::audio, {K5OrloRole::audio, u"参考音频"_s, 0, 1, {}});
    return workflow;
}

inline K5OrloAttachment k5OrloInput(K5OrloRole role, double width, double height,
                                    double duration = 0) {
    return {role, QUrl::fromLocalFile(u"/tmp/in"_s), QString(64, u'b'), width, height, duration};
}

// ffmpeg, quiet and overwriting; true when it made the file.
inline bool k5Ffmpeg(const QStringList &arguments) {
    return k5Run(u"ffmpeg"_s, QStringList{u"-v"_s, u"error"_s, u"-y"_s} + arguments);
}

// One still picture of the given size in the format the name's extension asks for
// (`format` overrides it: "mjpeg" writes a JPEG whatever the name).
inline bool k5Picture(const QString &path, int width, int height, const QString &format = {}) {
    QStringList arguments{u"-f"_s,        u"lavfi"_s,
                          u"-i"_s,        u"testsrc=size=%1x%2"_s.arg(width).arg(height),
                          u"-frames:v"_s, u"1"_s};
    if (!format.isEmpty())
        arguments += {u"-f"_s, format};
    arguments.append(path);
    return k5Ffmpeg(arguments);
}
