/*
 * Asks the file manager over the session bus to show the item, waiting up to two seconds. On any
 * answer other than a normal reply, it opens the containing folder through QDesktopServices
 * instead; reveal() ignores the result.
 */
#include "ui/kit/FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

bool FileReveal::tryReveal(const QString &path) {
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
        u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    // ShowItems takes a list of file URIs and a startup id, which is left empty here.
    call << QStringList{url.toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void FileReveal::reveal(const QString &path) { (void)tryReveal(path); }
