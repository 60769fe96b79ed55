/*
 * Keeps the process's single current appearance source and feeds the portal source from the
 * desktop portal's Settings interface. current() returns a source set through setCurrent() while
 * one is held in chosen(); otherwise it returns a portal source that is made once and never freed.
 * relay() forwards changes from whichever source is current, and setCurrent() moves that
 * forwarding to the new source and announces the switch. PortalAppearance issues three
 * asynchronous Read calls at construction and also listens to SettingChanged; both paths unwrap
 * the value and pass it to take(), which updates one field and emits changed().
 */
#include "ui/kit/AppearanceSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString gnomeNs = QStringLiteral("org.gnome.desktop.interface");

// Held in a QPointer, so a set source that is destroyed reads back as null and current() falls
// back to the portal source.
QPointer<AppearanceSource> &chosen() {
    static QPointer<AppearanceSource> source;
    return source;
}

// The portal's Read answers a variant holding the value's variant.
QVariant unwrap(QVariant v) {
    // Peels at most three layers and stops at the first value that is neither a QDBusVariant nor a
    // raw QDBusArgument, so a plain uint or bool comes back unchanged.
    for (int i = 0; i < 3; ++i) {
        if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            // A QDBusArgument here is a variant still in its marshalled form; streaming it into a
            // QDBusVariant gets the value it holds.
            QDBusVariant inner;
            qvariant_cast<QDBusArgument>(v) >> inner;
            v = inner.variant();
        } else
            break;
    }
    return v;
}

} // namespace

AppearanceSource &AppearanceSource::current() {
    if (chosen())
        return *chosen();
    // Made on the first call that finds no source set, and kept for the whole process.
    static PortalAppearance *const portal = [] {
        auto *source = new PortalAppearance;
        // The portal's changes reach the relay only while no other source is set; while a test
        // source is chosen, the portal still updates its own fields but nobody hears of it.
        QObject::connect(source, &AppearanceSource::changed, &relay(), [source] {
            if (!chosen())
                emit relay().changed();
        });
        return source;
    }();
    return *portal;
}

void AppearanceSource::setCurrent(AppearanceSource *source) {
    // Setting the same source again changes nothing and emits nothing.
    if (chosen() == source)
        return;
    // Detaches the old source from the relay before the switch, so its later changes no longer
    // reach listeners.
    if (chosen())
        QObject::disconnect(chosen(), &AppearanceSource::changed, &relay(), nullptr);
    chosen() = source;
    if (source)
        QObject::connect(source, &AppearanceSource::changed, &relay(), &AppearanceRelay::changed);
    // Emitted on every switch, including a switch back to nullptr, because the two sources may
    // give different answers.
    emit relay().changed();
}

AppearanceRelay &AppearanceSource::relay() {
    // Allocated once and never deleted, so references to it stay valid for the process.
    static AppearanceRelay *const instance = new AppearanceRelay;
    return *instance;
}

PortalAppearance::PortalAppearance(QObject *parent) : AppearanceSource(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus no subscription or read is made, and the defaults stay: light, motion
    // on.
    if (!bus.isConnected())
        return;
    // Subscribes first; a change that arrives while the reads are still pending is taken as well.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(appearanceNs, QStringLiteral("color-scheme"));
    read(appearanceNs, QStringLiteral("reduced-motion"));
    read(gnomeNs, QStringLiteral("enable-animations"));
}

bool PortalAppearance::reducedMotion() const {
    // "reduced-motion" decides once the portal has answered it; until then, or if it never
    // answers, the GNOME animations switch decides.
    if (m_reducedMotion >= 0)
        return m_reducedMotion == 1;
    return m_animationsOff;
}

void PortalAppearance::read(const QString &ns, const QString &key) {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << ns << key;
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, ns, key] {
        // Deleted later rather than here, because this lambda runs from the watcher's own finished
        // signal.
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // An error reply, or a reply without arguments, leaves the field as it was and emits
        // nothing.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(ns, key, unwrap(reply.arguments().constFirst()));
    });
}

void PortalAppearance::settingChanged(const QString &ns, const QString &key,
                                      const QDBusVariant &value) {
    take(ns, key, unwrap(value.variant()));
}

void PortalAppearance::take(const QString &ns, const QString &key, const QVariant &value) {
    // Any value other than 1 counts as light, so a scheme of 0 or 2 both give light. Unknown
    // namespaces and keys return before changed() is emitted.
    if (ns == appearanceNs && key == QStringLiteral("color-scheme"))
        m_dark = value.toUInt() == 1;
    else if (ns == appearanceNs && key == QStringLiteral("reduced-motion"))
        m_reducedMotion = value.toUInt() == 1 ? 1 : 0;
    else if (ns == gnomeNs && key == QStringLiteral("enable-animations"))
        m_animationsOff = value.typeId() == QMetaType::Bool && !value.toBool();
    else
        return;
    emit changed();
}
