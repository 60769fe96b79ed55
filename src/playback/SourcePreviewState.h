// The library clip shown in the viewer while the library is skimmed. Main thread.
#pragma once

#include <QUuid>

#include <optional>

class PlaybackEngine;

class SourcePreviewState {
  public:
    PlaybackEngine *engine = nullptr; // not owned
    std::optional<QUuid> current;     // the asset being previewed

    void clear() { current.reset(); }
};
