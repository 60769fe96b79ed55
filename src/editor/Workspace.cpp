/*
 * Owns the window's editor tabs as a list of models with one active, and stores their slots and
 * the active slot in user defaults when persisting. Switches, new tabs, opens and closes go
 * through activate, which backgrounds the old tab, activates the new one, rewires the relay of the
 * active model's signals and persists. Closed tabs move to m_retired and are freed on a later loop
 * turn, so code still running inside them finishes first. Window calls go to the window when there
 * is one, else fall back or answer empty.
 */
#include "editor/Workspace.h"

#include "editor/EditorInternal.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/MagicState.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/av/PlaybackGate.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

using editor_internal::isGone;
using editor_internal::standardized;

using namespace Qt::Literals::StringLiterals;

namespace {

// User-default keys: the ordered slot list and the front tab's slot.
const QString tabSlotsKey = u"tabSlots"_s;
const QString activeTabKey = u"activeTab"_s;

// How long openFiles waits for the front tab's restore: 150 checks 20 ms apart.
// A switched-to tab paints, checks its files and rebuilds within this time; background readers
// leave the cores to it meanwhile.
constexpr std::chrono::milliseconds switchHold{100};
// 150 × 0.02 s: openFiles stops waiting after about 3 s.
constexpr int restoreChecks = 150;
constexpr double restoreCheckInterval = 0.02;

// Both name the same existing file, also through a symbolic link or a different spelling.
bool sameFile(const QString &a, const QString &b) {
    if (a == b)
        return true;
    // canonicalFilePath is empty for a missing file, so two missing paths match only when spelled
    // alike.
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

Workspace::Workspace(QStringList arguments, Window *window, MainLoop *loop, MagicState *magic,
                     QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)), m_window(window),
      m_loop(loop ? loop : &MainLoop::shared()), m_magic(magic ? magic : &MagicState::shared()) {
    QStringList slotList;
    // --open and --selftest each start one tab with the empty slot and persist nothing; otherwise
    // the stored slots are restored.
    if (m_arguments.contains(u"--open"_s)) {
        m_persists = false;
        slotList = {QString()};
    } else {
        m_persists = !m_arguments.contains(u"--selftest"_s);
        slotList =
            m_persists ? restoredSlots(UserDefaults::value(tabSlotsKey)) : QStringList{QString()};
    }
    const QVariant storedActive = UserDefaults::value(activeTabKey);
    const QString activeSlot =
        storedActive.typeId() == QMetaType::QString ? storedActive.toString() : QString();
    // A stored active slot missing from the list gives -1, clamped to the first tab; every other
    // tab starts in the background.
    const qsizetype activeIndex = std::max<qsizetype>(0, slotList.indexOf(activeSlot));
    for (qsizetype i = 0; i < slotList.size(); ++i)
        m_tabs.push_back(std::unique_ptr<EditorModel>(makeModel(slotList[i], i != activeIndex)));
    m_active = m_tabs[size_t(activeIndex)].get();
    watchActive();
}

Workspace::~Workspace() {
    *m_alive = false;
    for (const auto &c : m_activeWatch)
        disconnect(c);
}

bool Workspace::isUsableSlot(const QString &slot) {
    // A slot names the tab's recovery file and settings keys, so it must not reach outside.
    static const QRegularExpression pattern(u"^[A-Za-z0-9_-]{1,36}$"_s);
    // The empty slot passes too; it is the slot of the single tab made when nothing usable was
    // stored.
    return slot.isEmpty() || pattern.match(slot).hasMatch();
}

QStringList Workspace::restoredSlots(const QVariant &stored) {
    QStringList slotList;
    // Accepts a string list, or a variant list made only of strings; anything else, even one
    // non-string entry, falls back to one empty-slot tab.
    bool wellTyped = stored.isValid() && !stored.isNull();
    if (wellTyped && stored.typeId() == QMetaType::QStringList) {
        slotList = stored.toStringList();
    } else if (wellTyped && stored.typeId() == QMetaType::QVariantList) {
        for (const QVariant &v : stored.toList()) {
            if (v.typeId() != QMetaType::QString) {
                wellTyped = false;
                break;
            }
            slotList.append(v.toString());
        }
    } else {
        wellTyped = false;
    }
    if (!wellTyped)
        return {QString()};
    QStringList kept;
    for (const QString &slot : slotList) {
        // Two tabs with one slot would share their recovery file and document keys: the
        // later copy goes.
        if (isUsableSlot(slot) && !kept.contains(slot))
            kept.append(slot);
    }
    // E.g. ["AB", "../x", "AB"] keeps ["AB"]; a list with nothing usable becomes one empty slot.
    return kept.isEmpty() ? QStringList{QString()} : kept;
}

QString Workspace::freshSlot(const QStringList &taken) {
    for (;;) {
        // Eight upper-case hex characters from a random UUID, always matching isUsableSlot's
        // pattern, drawn again on a clash with a slot in use.
        const QString slot = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
        if (!taken.contains(slot))
            return slot;
    }
}

EditorModel *Workspace::makeModel(const QString &slot, bool isBackground) {
    return new EditorModel(slot, isBackground, this, m_loop);
}

QList<EditorModel *> Workspace::tabs() const {
    QList<EditorModel *> list;
    list.reserve(qsizetype(m_tabs.size()));
    for (const auto &tab : m_tabs)
        list.append(tab.get());
    return list;
}

qsizetype Workspace::indexOf(const EditorModel *model) const {
    for (size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].get() == model)
            return qsizetype(i);
    return -1;
}

bool Workspace::isMagicBusy() const { return m_magic->holdsWorkspace(); }

void Workspace::watchActive() {
    for (const auto &c : m_activeWatch)
        disconnect(c);
    m_activeWatch.clear();
    if (!m_active)
        return;
    // Every signal the model has: whatever it announces, the workspace announces.
    const QMetaObject *meta = m_active->metaObject();
    const QMetaMethod relay =
        metaObject()->method(metaObject()->indexOfMethod("relayActiveChange()"));
    // Starts after QObject's own methods, so destroyed and objectNameChanged are not relayed; each
    // model signal reaches relayActiveChange through its meta method.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal)
            m_activeWatch.append(connect(m_active, m, this, relay));
    }
}

void Workspace::relayActiveChange() { emit changed(); }

void Workspace::persist() {
    if (!m_persists)
        return;
    QStringList slotList;
    for (const auto &tab : m_tabs)
        slotList.append(tab->slot());
    UserDefaults::setValue(tabSlotsKey, slotList);
    UserDefaults::setValue(activeTabKey, m_active->slot());
}

void Workspace::activate(EditorModel *model) {
    if (model == m_active || indexOf(model) < 0 || isMagicBusy())
        return;
    // Holds playback briefly so the incoming tab's paint and rebuild get the cores.
    PlaybackGate::holdFor(switchHold);
    endTextEditing();
    m_active->enterBackground();
    m_active = model;
    model->becomeActive();
    // Rewired after m_active changes, so the relay now follows the new tab.
    watchActive();
    emit activeChanged(model);
    emit changed();
    persist();
}

void Workspace::showTab(int offset) {
    const qsizetype n = count();
    if (n < 2)
        return;
    const qsizetype i = indexOf(m_active);
    if (i < 0)
        return;
    // Wraps both ways: with 3 tabs, index 0 and offset -1 give ((0 - 1) % 3 + 3) % 3 = 2.
    activate(m_tabs[size_t(((i + offset) % n + n) % n)].get());
}

EditorModel *Workspace::newTab() {
    if (isMagicBusy())
        return nullptr;
    QStringList taken;
    for (const auto &tab : m_tabs)
        taken.append(tab->slot());
    EditorModel *model = makeModel(freshSlot(taken), true);
    const qsizetype at = indexOf(m_active);
    // Inserted right after the active tab, or at the end when the active tab is not in the list.
    const size_t insertAt = at < 0 ? m_tabs.size() : size_t(at + 1);
    m_tabs.insert(m_tabs.begin() + qsizetype(insertAt), std::unique_ptr<EditorModel>(model));
    // tabsChanged goes out before activate, so watchers know the tab before it becomes active.
    emit tabsChanged();
    activate(model);
    return model;
}

void Workspace::open(const QString &path) {
    const QString file = standardized(path);
    for (const auto &tab : m_tabs) {
        const std::optional<QString> shown = tab->documentPath();
        // A tab already showing the same file is brought to the front instead of opening it twice.
        if (!shown || !sameFile(*shown, file))
            continue;
        EditorModel *model = tab.get();
        activate(model);
        // Reopens only when activate took effect (Magic may refuse it) and the tab has no file URL
        // yet.
        if (model == m_active && !model->fileURL())
            model->open(file, true);
        return;
    }
    // A missing file is reported on the active tab under the title Open.
    if (!QFileInfo::exists(file)) {
        ErrorReport::report(*m_active, u"Open"_s,
                            u"“"_s + QFileInfo(file).fileName() +
                                u"” can't be found. It may have been moved or deleted."_s);
        return;
    }
    if (isMagicBusy())
        return;
    // Markers or a name alone are work too: only a tab that holds a new project is replaced.
    const bool holdsNothing = m_active->isBlank() && EditorModel::isNewProject(m_active->project());
    // newTab answers null while Magic holds the workspace, and then nothing opens.
    if (!holdsNothing && !newTab())
        return;
    m_active->open(file, true);
}

void Workspace::openFiles(const QStringList &paths, bool atLaunch) {
    std::weak_ptr<bool> alive = m_alive;
    auto wait = std::make_shared<std::function<void(int)>>();
    *wait = [this, alive, paths, atLaunch, wait](int checks) {
        if (isGone(alive))
            return;
        if (checks < restoreChecks && m_active->needsRestore()) {
            // The shared function holds a pointer to itself, keeping it alive across the timer
            // hops.
            m_loop->after(restoreCheckInterval, [wait, checks] { (*wait)(checks + 1); });
            return;
        }
        openFilesNow(paths, atLaunch);
        // Breaks the lambda's hold on itself.
        m_loop->post([wait] { *wait = nullptr; });
    };
    // The first check runs on a later loop turn, not inside the caller.
    m_loop->post([wait] {
        if (*wait)
            (*wait)(0);
    });
}

void Workspace::openFilesNow(const QStringList &paths, bool atLaunch) {
    QStringList media;
    for (const QString &path : paths) {
        // Project files open one by one through open; all other paths are imported together into
        // one tab.
        if (EditorModel::isProjectFile(path))
            open(path);
        else
            media.append(path);
    }
    if (!media.isEmpty()) {
        // A tab with a pending session gets a new tab beside it, as does, at launch, a tab that
        // already holds work; if newTab is refused, the import goes to the active tab.
        if (m_active->pendingSessionPath())
            newTab();
        else if (atLaunch &&
                 !(m_active->isBlank() && EditorModel::isNewProject(m_active->project())))
            newTab();
        m_active->importFiles(media, true);
    }
    activateApplication();
}

void Workspace::retire(EditorModel *model) {
    const qsizetype i = indexOf(model);
    if (i < 0)
        return;
    // Moved aside rather than destroyed, so a model still on the call stack stays valid; the
    // posted clear frees it next turn unless the workspace is gone.
    m_retired.push_back(std::move(m_tabs[size_t(i)]));
    m_tabs.erase(m_tabs.begin() + i);
    std::weak_ptr<bool> alive = m_alive;
    m_loop->post([this, alive] {
        if (!isGone(alive))
            m_retired.clear();
    });
}

void Workspace::close(EditorModel *model) {
    // The last tab is not removed: it is reset to a new project instead.
    if (m_tabs.size() == 1) {
        if (model != m_tabs.front().get() || isMagicBusy())
            return;
        model->resetToNewProject();
        return;
    }
    if (indexOf(model) < 0)
        return;
    if (isMagicBusy() && model == m_active)
        return;
    // Restored first, so the dirty check and the question below judge the tab's loaded project.
    model->restoreIfNeeded();
    // The user sees the project the question is about.
    if (model->isDirty())
        activate(model);
    if (!model->confirmClose(false))
        return;
    const bool wasActive = model == m_active;
    // Looked up again: the question may have run code that closed or moved this tab.
    const qsizetype i = indexOf(model);
    if (i < 0)
        return;
    model->enterBackground();
    model->forgetSession();
    retire(model);
    emit tabsChanged();
    if (wasActive) {
        // The tab now at the closed one's index becomes active, or the new last tab; e.g. closing
        // index 2 of 3 picks index 1.
        m_active = m_tabs[size_t(std::min(i, count() - 1))].get();
        m_active->becomeActive();
        watchActive();
        emit activeChanged(m_active);
    }
    emit changed();
    persist();
}

void Workspace::closeActiveTab() {
    // When the window reports it closed another key window, no tab is closed.
    if (m_window && m_window->closeOtherKeyWindow())
        return;
    close(m_active);
}

void Workspace::closeOtherTabs(EditorModel *keeping) {
    // Walks a copy because close changes m_tabs.
    const QList<EditorModel *> copy = tabs();
    for (EditorModel *tab : copy) {
        // A tab may have gone meanwhile (a question's answer can close others).
        if (tab != keeping && indexOf(tab) >= 0)
            close(tab);
    }
}

bool Workspace::canCloseAll() {
    const auto decide = [this] {
        // The active tab is asked first, then the rest in tab order.
        QList<EditorModel *> order{m_active};
        for (const auto &tab : m_tabs)
            if (tab.get() != m_active)
                order.append(tab.get());
        for (EditorModel *tab : order) {
            if (indexOf(tab) < 0)
                continue;
            // Without autosave, a dirty tab comes to the front before its question.
            if (!EditorModel::autosaveEnabled() && tab->isDirty())
                activate(tab);
            if (!tab->confirmClose(true))
                return false;
        }
        // Written now, while the quit can still be called off: a write that fails at
        // termination would lose the work without a word. Every tab is written even when one
        // fails; each failing tab's own alert names it, and the first of them comes to the
        // front.
        EditorModel *unwritten = nullptr;
        for (EditorModel *tab : tabs()) {
            if (!tab->flushForQuit() && !unwritten)
                unwritten = tab;
        }
        if (!unwritten)
            return true;
        activate(unwritten);
        return false;
    };
    const bool mayQuit = decide();
    // Only now is the quit decided: a cancelled one leaves every tab as it was.
    for (EditorModel *tab : tabs())
        tab->endQuit(mayQuit);
    return mayQuit;
}

void Workspace::flushAll() {
    for (const auto &tab : m_tabs)
        tab->flushToDisk();
    // Every quit comes through here: the session keys the flush just wrote reach the file
    // before the program ends, not whenever the application object goes.
    UserDefaults::flush();
}

void Workspace::terminate() {
    // Set before flushing, so any alert raised during the flush answers 0 without showing.
    m_terminating = true;
    flushAll();
}

void Workspace::activateApplication() {
    if (m_window)
        m_window->activateApplication();
}

bool Workspace::isMainWindowVisible() const { return m_window && m_window->isMainWindowVisible(); }

void Workspace::enterViewerScreen() {
    if (m_window)
        m_window->enterViewerScreen();
}

void Workspace::leaveViewerScreen() {
    if (m_window)
        m_window->leaveViewerScreen();
}

void Workspace::endTextEditing() {
    if (m_window)
        m_window->endTextEditing();
}

bool Workspace::isMouseButtonDown() const { return m_window && m_window->isMouseButtonDown(); }

int Workspace::runAlert(const Alert &alert) {
    // While terminating, every alert answers 0; checked again after the modal run in case
    // termination began during it.
    if (m_terminating)
        return 0;
    const int answer = m_window ? m_window->runAlert(alert) : EditorHost::runAlert(alert);
    return m_terminating ? 0 : answer;
}

void Workspace::openAlert(const Alert &alert, std::function<void(int)> answered) {
    if (m_terminating) {
        // Answered on a later event-loop turn, so the callback never runs inside openAlert itself.
        QTimer::singleShot(0, this, [answered = std::move(answered)] { answered(0); });
        return;
    }
    const auto answer = [this, answered = std::move(answered)](int value) {
        answered(m_terminating ? 0 : value);
    };
    if (m_window)
        m_window->openAlert(alert, answer);
    else
        EditorHost::openAlert(alert, answer);
}

std::optional<QString> Workspace::chooseFileToOpen(const QString &title) {
    return m_window ? m_window->chooseFileToOpen(title) : std::nullopt;
}

std::optional<QString> Workspace::chooseFileToSave(const QString &title,
                                                   const QString &suggestedName) {
    return m_window ? m_window->chooseFileToSave(title, suggestedName) : std::nullopt;
}

std::optional<QString> Workspace::chooseDocument(const DocumentPanel &panel) {
    return m_window ? m_window->chooseDocument(panel) : std::nullopt;
}

QStringList Workspace::chooseMedia(const MediaPanel &panel) {
    return m_window ? m_window->chooseMedia(panel) : QStringList{};
}

QStringList Workspace::recentDocuments() const {
    return m_window ? m_window->recentDocuments() : QStringList{};
}

void Workspace::noteRecentDocument(const QString &path) {
    if (m_window)
        m_window->noteRecentDocument(path);
}

void Workspace::clearRecentDocuments() {
    if (m_window)
        m_window->clearRecentDocuments();
}
