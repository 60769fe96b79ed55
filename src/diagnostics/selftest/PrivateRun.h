// A self-test run keeps off the user's settings, caches, drafts and Trash: a private folder
// "lumo-k5-selftest-<UUID>" (0700) in the temporary folder takes the derived files (AppPaths),
// the user defaults file, the XDG_*_HOME folders and TMPDIR, for child processes too. Made
// before any model exists; the folder goes away with the object, and the previous places come
// back. Main thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

class PrivateRun {
  public:
    PrivateRun();
    ~PrivateRun();
    PrivateRun(const PrivateRun &) = delete;
    PrivateRun &operator=(const PrivateRun &) = delete;

    bool isValid() const { return !m_root.isEmpty(); }
    // Why the folder could not be made, when it couldn't.
    QString error() const { return m_error; }
    QString root() const { return m_root; }

  private:
    QString m_root;
    QString m_error;
    QList<std::pair<QByteArray, QByteArray>> m_savedEnvironment;
    QList<QByteArray> m_unsetEnvironment;
};
