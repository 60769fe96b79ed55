#include "MediaUnderstanding.h"

namespace {

template <class T> void appendKept(QList<T> &list, const T &item, qsizetype maxKept) {
    list.removeAll(item);
    list.append(item);
    if (list.size() > maxKept)
        list.remove(0, list.size() - maxKept);
}

template <class Request> void dropFile(QList<Request> &requests, const QUrl &file) {
    requests.removeIf([&](const Request &r) { return r.file == file; });
}

} // namespace

AnalysisWarmer &AnalysisWarmer::shared() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static AnalysisWarmer &warmer = *new AnalysisWarmer;
    return warmer;
}

void AnalysisWarmer::enqueue(const QUrl &file, MediaKind kind, bool music) {
    appendKept(m_requests, Request{file, kind, music}, maxKept);
}

void AnalysisWarmer::forget(const QUrl &file) {
    dropFile(m_requests, file);
    appendKept(m_forgotten, file, maxKept);
}

void AnalysisWarmer::reset() {
    m_requests.clear();
    m_forgotten.clear();
}
