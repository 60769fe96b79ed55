// What the desktop says about looks: whether its colour scheme is dark and whether it asks for
// reduced motion. The process has one current source (the desktop portal unless a test sets
// another); the theme and the motion timings read it at each use. Main thread only.
#pragma once

#include <QObject>

class QDBusVariant;

// Relays the changes of whichever source is current, and the switch to another source.
class AppearanceRelay : public QObject {
    Q_OBJECT

  signals:
    void changed();
};

class AppearanceSource : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    virtual bool isDark() const = 0;
    virtual bool reducedMotion() const = 0;

    // The source in use; made on first use (the portal source) unless one was set.
    static AppearanceSource &current();
    // Replaces the source in use (not owned); nullptr goes back to the portal source.
    static void setCurrent(AppearanceSource *source);
    // Tells of every change of the current source's answers and of a new current source.
    static AppearanceRelay &relay();

  signals:
    // Either answer may have changed.
    void changed();
};

// The freedesktop portal's "org.freedesktop.appearance" settings over the session bus: a
// "color-scheme" of 1 is dark; "reduced-motion" when present, else GNOME's
// "enable-animations" turned off. Without a portal: light, motion on. The answers arrive
// asynchronously and are kept current by the portal's SettingChanged signal.
class PortalAppearance final : public AppearanceSource {
    Q_OBJECT

  public:
    explicit PortalAppearance(QObject *parent = nullptr);

    bool isDark() const override { return m_dark; }
    bool reducedMotion() const override;

  private slots:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

  private:
    void read(const QString &ns, const QString &key);
    void take(const QString &ns, const QString &key, const QVariant &value);

    bool m_dark = false;
    int m_reducedMotion = -1; // -1 unknown, else the portal's 0 or 1
    bool m_animationsOff = false;
};
