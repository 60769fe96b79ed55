/*
 * Routes one key press to the shortcut store while recording. start() marks the action in the
 * store and installs an application-wide event filter. eventFilter() swallows the override and the
 * press of the first non-modifier key, assigns its combination and calls stop(), which removes the
 * filter and clears the store's recording. A taken combination sets a note that the single-shot
 * timer clears noteMs later.
 */
#include "ui/kit/ShortcutRecorder.h"

#include "ui/kit/ShortcutStore.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

ShortcutRecorder::ShortcutRecorder(ShortcutStore *store, QObject *parent)
    : QObject(parent), m_store(store ? store : &ShortcutStore::shared()),
      m_noteTimer(new QTimer(this)) {
    m_noteTimer->setObjectName(QStringLiteral("noteTimer"));
    m_noteTimer->setSingleShot(true);
    m_noteTimer->setInterval(noteMs);
    connect(m_noteTimer, &QTimer::timeout, this, [this] { setNote({}); });
}

ShortcutRecorder::~ShortcutRecorder() {
    // Only removes the filter when start() installed it.
    if (m_monitoring)
        QCoreApplication::instance()->removeEventFilter(this);
}

void ShortcutRecorder::start(ShortcutAction action) {
    stop();
    m_store->setRecording(action);
    QCoreApplication::instance()->installEventFilter(this);
    m_monitoring = true;
}

void ShortcutRecorder::stop() {
    if (m_monitoring) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_monitoring = false;
    }
    // Clears the store's recording even when no filter was installed.
    m_store->setRecording(std::nullopt);
}

QString ShortcutRecorder::takenNote(const KeyCombo &combo, ShortcutAction loser) {
    const QString title = ShortcutActions::title(loser);
    return combo.display() + QStringLiteral(" was ") + title + QStringLiteral("'s shortcut, so ") +
           title + QStringLiteral(" no longer has it.");
}

void ShortcutRecorder::setNote(const QString &note) {
    if (note == m_note)
        return;
    m_note = note;
    emit noteChanged(note);
}

bool ShortcutRecorder::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const std::optional<ShortcutAction> recording = m_store->recording();
    auto *key = static_cast<QKeyEvent *>(event);
    // Lone modifiers pass so they can be held before the key. When the store's recording was
    // cleared elsewhere, keys pass through although the filter stays installed until stop().
    if (!recording || KeyCombo::isModifierKey(key->key()))
        return QObject::eventFilter(watched, event);
    // Accepting the override keeps the key from a menu's shortcut; the press that follows
    // is the one recorded.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // A press that gives no combination assigns nothing but still ends the recording.
    if (const auto combo = KeyCombo::fromEvent(*key)) {
        if (const auto loser = m_store->assign(*combo, *recording)) {
            setNote(takenNote(*combo, *loser));
            // Restarted even when the note text is unchanged, so a repeated take shows it for a
            // fresh noteMs.
            m_noteTimer->start();
        }
    }
    stop();
    return true;
}
