/*
 * Gives a self-test run its own folder, points the XDG folders, TMPDIR, AppPaths and UserDefaults
 * into it, and undoes all of that on destruction. The constructor records which variables were set
 * and which were not, so that the destructor can restore or unset each one.
 */
#include "diagnostics/selftest/PrivateRun.h"

#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const char *const redirected[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                  "XDG_STATE_HOME", "TMPDIR"};

QString folderFor(const char *variable) {
    const QString name = QString::fromLatin1(variable).toLower();
    // XDG_CONFIG_HOME becomes "config" (the "xdg_" prefix and "_home" are dropped), and TMPDIR
    // becomes "tmp".
    return name == u"tmpdir"_s ? u"tmp"_s : name.mid(4).replace(u"_home"_s, QString());
}

} // namespace

PrivateRun::PrivateRun() {
    const QString root =
        QDir(QDir::tempPath())
            .filePath(u"lumo-k5-selftest-"_s +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // mkdir with 0700 itself: a folder made wider and narrowed later is open in between.
    if (::mkdir(QFile::encodeName(root).constData(), 0700) != 0) {
        m_error = u"can't make the run's private folder %1: %2"_s.arg(
            root, QString::fromLocal8Bit(std::strerror(errno)));
        // On failure m_root stays empty, so isValid is false, nothing is redirected and the
        // destructor returns at once.
        return;
    }
    m_root = root;
    QDir dir(root);
    // Each variable is redirected even when it was unset; its previous state is recorded first.
    for (const char *variable : redirected) {
        const QString folder = dir.filePath(folderFor(variable));
        dir.mkpath(folder);
        if (qEnvironmentVariableIsSet(variable))
            m_savedEnvironment.append({variable, qgetenv(variable)});
        else
            m_unsetEnvironment.append(variable);
        qputenv(variable, QFile::encodeName(folder));
    }
    AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    UserDefaults::setFileForTesting(dir.filePath(u"config/lumo-k5/lumo-k5.json"_s));
}

PrivateRun::~PrivateRun() {
    if (m_root.isEmpty())
        return;
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
    for (const auto &[name, value] : m_savedEnvironment)
        qputenv(name.constData(), value);
    for (const QByteArray &name : m_unsetEnvironment)
        qunsetenv(name.constData());
    QDir(m_root).removeRecursively();
}
