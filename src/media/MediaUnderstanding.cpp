#include "MediaUnderstanding.h"

SceneTagStore &SceneTagStore::shared() {
    static SceneTagStore store;
    return store;
}

void SceneTagStore::enqueue(const QUrl &file, bool isVideo, double duration) {
    m_requests.append(Request{file, isVideo, duration});
}

void SceneTagStore::forget(const QUrl &file) { m_forgotten.append(file); }

std::optional<QJsonObject> SceneTagStore::tags(const QUrl &file) const {
    (void)file;
    return std::nullopt;
}

void SceneTagStore::reset() {
    m_requests.clear();
    m_forgotten.clear();
}

AnalysisWarmer &AnalysisWarmer::shared() {
    static AnalysisWarmer warmer;
    return warmer;
}

void AnalysisWarmer::enqueue(const QUrl &file, MediaKind kind, bool music) {
    m_requests.append(Request{file, kind, music});
}

void AnalysisWarmer::forget(const QUrl &file) { m_forgotten.append(file); }

void AnalysisWarmer::reset() {
    m_requests.clear();
    m_forgotten.clear();
}
