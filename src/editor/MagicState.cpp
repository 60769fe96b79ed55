/*
 * Every setter stores only a differing value and then emits changed; setStage emits stageChanged
 * first. Activity lines carry a rising id, so a delayed clear from endActivity removes only the
 * line it was posted for.
 */
#include "editor/MagicState.h"

#include "platform/MainLoop.h"

MagicState::MagicState(QObject *parent) : QObject(parent) {}

MagicState &MagicState::shared() {
    // Allocated once and never deleted, so the instance outlives every object that still reaches
    // it at exit.
    static MagicState *state = new MagicState;
    return *state;
}

void MagicState::setBusy(bool value) {
    if (m_busy == value)
        return;
    m_busy = value;
    emit changed();
}

void MagicState::setStatus(std::optional<QString> value) {
    if (m_status == value)
        return;
    m_status = std::move(value);
    emit changed();
}

void MagicState::setStage(std::optional<QString> value) {
    if (m_stage == value)
        return;
    m_stage = std::move(value);
    emit stageChanged();
    emit changed();
}

void MagicState::setActivity(std::optional<QString> value) {
    if (m_activity == value)
        return;
    m_activity = std::move(value);
    emit changed();
}

void MagicState::setShowRunning(bool value) {
    if (m_showRunning == value)
        return;
    m_showRunning = value;
    emit changed();
}

void MagicState::reset() {
    setBusy(false);
    setStatus(std::nullopt);
    setStage(std::nullopt);
    setActivity(std::nullopt);
}

qint64 MagicState::beginActivity(const QString &text) {
    ++m_activityID;
    setActivity(text);
    return m_activityID;
}

void MagicState::endActivity(qint64 id) {
    MainLoop &loop = m_loop ? *m_loop : MainLoop::shared();
    // m_alive dies with this object, so the timer's lock fails after destruction and this is not
    // touched.
    std::weak_ptr<bool> alive = m_alive;
    loop.after(1.5, [this, alive, id] {
        // E.g. beginActivity answers 3, endActivity(3) is called, then a newer beginActivity
        // answers 4: after 1.5 s the id is 4, so the newer line stays.
        if (alive.lock() && m_activityID == id)
            setActivity(std::nullopt);
    });
}
