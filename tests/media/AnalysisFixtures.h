// Pictures and media for the analysis tests: a face drawn with QPainter that the frontal-face
// cascade takes for one, JPEG files with an EXIF orientation, and short ffmpeg-made clips.
#pragma once

#include "MediaTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

// A frontal face `width` pixels wide centred at `centre`: skin oval, hair, brows, eyes, nose
// shading and mouth, the light and dark regions the cascade looks for.
inline void analysisDrawFace(QPainter &p, QPointF centre, double width) {
    // Every size scales with width, and the face is 1.3 times as tall as it is wide: width 100
    // gives a 100 by 130 oval; save and restore keep the caller's painter state.
    const double w = width;
    const double h = width * 1.3;
    const QRectF face(centre.x() - w / 2, centre.y() - h / 2, w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 30));
    // Hair goes first so the skin oval covers its lower part; the rectangle reaches 6% of w past
    // each side and 10% of h above the face, and ends 35% of h above its bottom.
    p.drawEllipse(face.adjusted(-0.06 * w, -0.1 * h, 0.06 * w, -0.35 * h));
    p.setBrush(QColor(225, 185, 155));
    p.drawEllipse(face);
    // Eyes sit 42% of the face height down and 0.2 w either side of the centre; brow, white and
    // pupil are drawn in that order, each over the last.
    const double eyeY = face.top() + 0.42 * h;
    for (const double side : {-1.0, 1.0}) {
        const double x = centre.x() + side * 0.2 * w;
        p.setBrush(QColor(70, 50, 40));
        p.drawRoundedRect(QRectF(x - 0.14 * w, eyeY - 0.13 * w, 0.28 * w, 0.05 * w), 3, 3);
        p.setBrush(QColor(245, 245, 245));
        p.drawEllipse(QPointF(x, eyeY), 0.1 * w, 0.05 * w);
        p.setBrush(QColor(30, 20, 15));
        p.drawEllipse(QPointF(x, eyeY), 0.05 * w, 0.05 * w);
    }
    p.setBrush(QColor(190, 145, 120));
    QPainterPath nose;
    nose.moveTo(centre.x(), eyeY + 0.05 * w);
    nose.lineTo(centre.x() - 0.07 * w, face.top() + 0.66 * h);
    nose.lineTo(centre.x() + 0.07 * w, face.top() + 0.66 * h);
    nose.closeSubpath();
    p.drawPath(nose);
    p.setBrush(QColor(150, 60, 60));
    p.drawEllipse(QPointF(centre.x(), face.top() + 0.79 * h), 0.18 * w, 0.05 * w);
    p.restore();
}

inline QImage analysisFacePicture(int width, int height, double faceWidth) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(110, 120, 130));
    QPainter p(&image);
    analysisDrawFace(p, QPointF(width / 2.0, height / 2.0), faceWidth);
    p.end();
    return image;
}

// Encodes at quality 95 into memory; the result of write is not checked, so a failed encode gives
// an empty or partial array.
inline QByteArray analysisJpeg(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(image);
    return bytes;
}

// The JPEG with an APP1 EXIF block holding only the orientation, after the JFIF header.
inline QByteArray analysisWithOrientation(const QByteArray &jpeg, quint16 orientation) {
    const char body[] = {'E',
                         'x',
                         'i',
                         'f',
                         0,
                         0,
                         'M',
                         'M',
                         0,
                         42,
                         0,
                         0,
                         0,
                         8,
                         0,
                         1,
                         0x01,
                         0x12,
                         0,
                         3,
                         0,
                         0,
                         0,
                         1,
                         char(orientation >> 8),
                         char(orientation & 0xff),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0};
    // The segment length counts its own two length bytes plus the body, 34 for the 32-byte body,
    // but not the FF E1 marker.
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(sizeof body) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff));
    segment.append(body, sizeof body);
    // The segment goes right after the two-byte start marker, or after an APP0 segment found
    // there: an APP0 length of 16 gives at = 4 + 16 = 20.
    int at = 2;
    if (jpeg.size() > 6 && quint8(jpeg[2]) == 0xFF && quint8(jpeg[3]) == 0xE0)
        at = 4 + ((quint8(jpeg[4]) << 8) | quint8(jpeg[5]));
    QByteArray out = jpeg;
    out.insert(at, segment);
    return out;
}

// True only when the file opened and every byte was written.
inline bool analysisWriteFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Makes a 320x180, 25 fps H.264 clip of the testsrc2 pattern, lasting the given number of seconds,
// with extra passed as one -metadata entry.
inline QString analysisVideo(double seconds, const QString &extra = {}) {
    QStringList args{"-f", "lavfi", "-i",
                     QString("testsrc2=size=320x180:rate=25:duration=%1").arg(seconds)};
    if (!extra.isEmpty())
        args << "-metadata" << extra;
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    // The file name carries the length and a -tag suffix when extra is given: 2 seconds with extra
    // gives analysis-2-tag.mp4.
    return makeMedia(QString("analysis-%1%2.mp4").arg(seconds).arg(extra.isEmpty() ? "" : "-tag"),
                     args);
}
