// What the viewer shows instead of the timeline while a library asset is skimmed, a clip edge
// is trimmed or an overlay looks at a frame: an asset at a source time, drawn by the engine from
// its scrub proxy when it has one, else decoded on request with at most one decode in flight
// and only the newest wanted time kept. One per tab. Main thread only; decodes come back on
// the main loop and are dropped once the state is gone.
#pragma once

#include "model/MediaAsset.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

class MediaStore;
class PlaybackEngine;

class SourcePreviewState : public QObject {
    Q_OBJECT
  public:
    struct Current {
        MediaAsset asset;
        double time = 0; // seconds from the start of the media file
        std::optional<QImage> image;
        std::optional<QString> note; // "In" or "Out" for a trim preview
        bool showsSameAsset(const MediaAsset &other) const { return asset.id == other.id; }
    };

    explicit SourcePreviewState(QObject *parent = nullptr) : QObject(parent) {}

    PlaybackEngine *engine = nullptr; // the tab's, not owned; set by the editor model

    const std::optional<Current> &current() const { return m_current; }
    bool drawing() const { return m_drawing; }
    bool fetching() const { return m_fetching; }
    const std::optional<double> &wanted() const { return m_wanted; }
    // Every decode asked of the media store, in order (asset, time).
    const QList<std::pair<QUuid, double>> &decodes() const { return m_decodes; }

    // Library skimming: the proxy still through the engine when there is one, else a decode.
    void show(const MediaAsset &asset, double time, MediaStore &media);
    // A trim preview decoded from the file, marked "In" or "Out".
    void showTrimFrame(const MediaAsset &asset, const QString &note, double time,
                       MediaStore &media);
    // A trim preview whose proxy still the caller already handed to the engine.
    void showCached(const MediaAsset &asset, const QString &note, double time);
    // A frame the caller fetched itself.
    void showImage(const MediaAsset &asset, const QImage &image, double time);
    // Back to the timeline; publishes nothing when nothing was shown.
    void clear();

  signals:
    void currentChanged();

  private:
    void publish(std::optional<Current> next);
    void fetchNext(MediaStore &media);
    void fetched(const QUuid &assetID, const QImage &image, MediaStore &media);

    std::optional<Current> m_current;
    bool m_drawing = false;
    bool m_fetching = false;
    std::optional<double> m_wanted;
    QList<std::pair<QUuid, double>> m_decodes;
};
