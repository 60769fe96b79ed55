// Access to one tab's document file, and the bookmark that finds the same file again at the
// next launch. Linux has no sandbox scope to start or stop: access counts as held while the
// file can be used (it is a readable file, or not there yet for a Save As), and the bookmark's
// `data` is our own small record of the resolved path, so the restore runs the same steps.
//
// A tab keeps at most one object; releasing it ends the access. `open` may run on any thread,
// everything else on the main thread.
#pragma once

#include "model/Project.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class SessionDocumentAccess {
  public:
    // Stored under the tab's "sessionBookmark" key: {"lastPath", "data" (Base64)}.
    struct Bookmark {
        QString lastPath;
        QByteArray data;

        // Compact JSON, keys in written order.
        QByteArray toJson() const;
        static std::optional<Bookmark> fromJson(const QByteArray &json, QString *error = nullptr);
    };

    enum class Failure {
        badBookmark,  // the stored value is not a bookmark JSON
        noPermission, // another path than expected, or the file can't be used
        unresolved,   // the bookmark names no file that exists
        unreadable,   // the document can't be read
        undecodable,  // the document is not a valid project document
    };
    struct Error {
        Failure failure = Failure::badBookmark;
        QString message;
    };
    // The access to the resolved file and the project read from it.
    using Opened = std::pair<std::shared_ptr<SessionDocumentAccess>, Project>;

    // Starts access to `url` (an absolute file path); `scoped` says whether it was granted.
    explicit SessionDocumentAccess(QString url);
    ~SessionDocumentAccess();
    SessionDocumentAccess(const SessionDocumentAccess &) = delete;
    SessionDocumentAccess &operator=(const SessionDocumentAccess &) = delete;

    const QString &url() const { return m_url; }
    const QString &path() const { return m_url; }
    bool scoped() const { return m_scoped; }

    // The bookmark JSON of `url`; none when no bookmark can be made.
    std::optional<QByteArray> bookmarkJSON() const;

    // Reopens the document a stored bookmark names, only for the path the tab expects. The
    // resolved path is used as it comes back, even when it is not the stored "lastPath".
    // On failure no access is held.
    static std::optional<Opened> open(const QByteArray &stored, const QString &expectedPath,
                                      Error *error = nullptr);

    // How many objects of this process hold access now.
    static int heldCount();

  private:
    QString m_url;
    bool m_scoped = false;
};
