/*
 * Presents the software updater's prompts. UpdateDriver is the object the updater talks to. It
 * builds its own alerts for an update found, none found, an error and ready-to-install. It hands
 * informational-only items, permission, progress and install steps to a StandardUpdateDriver,
 * either the one given or a new one made with the program's name. Its alerts run from a zero-delay
 * timer rather than inside the call, and a shared flag cleared by its destructor drops any still
 * queued. StandardUpdateDriver shows blocking alerts and reuses one QProgressDialog from checking
 * through installing until dismissUpdateInstallation destroys it.
 */
#include "app/settings/UpdateDriver.h"

#include "app/AboutBox.h"
#include "platform/update/Updater.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/SharedAlert.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace UpdateAlerts {

// Splits on every kind of line break, then trims each piece and strips leading and trailing
// bullets, dashes, asterisks and spaces. For example, "• Faster export -" becomes "Faster export".
// Pieces made only of markers are dropped, and nullopt gives an empty list.
QStringList releaseNoteLines(const std::optional<QString> &changes) {
    if (!changes)
        return {};
    // Static, so the pattern is compiled once. CRLF is listed first so that it counts as a single
    // break.
    static const QRegularExpression breaks(u"\r\n|[\n\v\f\r\u0085\u2028\u2029]"_s);
    QStringList lines;
    for (QString piece : changes->split(breaks, Qt::SkipEmptyParts)) {
        piece = piece.trimmed();
        const auto strip = [](QChar c) { return c == u'•' || c == u'-' || c == u'*' || c == u' '; };
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && strip(piece[begin]))
            ++begin;
        while (end > begin && strip(piece[end - 1]))
            --end;
        if (end > begin)
            lines.append(piece.mid(begin, end - begin));
    }
    return lines;
}

// For example, {"A", "B"} gives "What’s new\n•\tA\n•\tB". An empty list gives an empty string,
// which callers test before appending.
QString releaseNotesText(const QStringList &lines) {
    if (lines.isEmpty())
        return {};
    QStringList bullets;
    for (const QString &line : lines)
        bullets.append(u"•\t"_s + line);
    return u"What’s new\n"_s + bullets.join(u'\n');
}

// Returns null for no lines. Otherwise it builds a grid whose header spans both columns, with a
// 12-pixel bullet column and a stretching, word-wrapped text column. The text column is capped so
// that the view stays within 480 pixels.
QWidget *releaseNotesView(const QStringList &lines, QWidget *parent) {
    if (lines.isEmpty())
        return nullptr;
    constexpr int maxWidth = 480;
    constexpr int indent = 12;
    const double small = 11;
    auto *view = new QWidget(parent);
    auto *grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(4);
    const auto label = [view](const QString &text, const QFont &font, const QColor &color) {
        return plainLabel(text, font, color, view);
    };
    grid->addWidget(label(u"What’s new"_s, Theme::semibold(small), Theme::text()), 0, 0, 1, 2);
    int row = 1;
    for (const QString &line : lines) {
        QLabel *bullet = label(u"•"_s, Theme::font(small), Theme::textDim());
        bullet->setFixedWidth(indent);
        grid->addWidget(bullet, row, 0, Qt::AlignTop);
        QLabel *text = label(line, Theme::font(small), Theme::textDim());
        text->setWordWrap(true);
        text->setMaximumWidth(maxWidth - indent);
        grid->addWidget(text, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    view->setMaximumWidth(maxWidth);
    return view;
}

} // namespace UpdateAlerts

// An empty name falls back to a built-in one. A null standard driver is replaced by a
// StandardUpdateDriver with the same name. A null runner runs the alert modally and subtracts
// firstButton, so the first button maps to 0.
UpdateDriver::UpdateDriver(QString name, QString version,
                           std::unique_ptr<UpdateUserDriver> standard, AlertRunner runner)
    : m_name(name.isEmpty() ? u"lumo-k5"_s : std::move(name)), m_version(std::move(version)),
      m_standard(standard ? std::move(standard) : std::make_unique<StandardUpdateDriver>(m_name)),
      m_runner(runner ? std::move(runner) : AlertRunner([](SharedAlert &alert) {
          return alert.run() - SharedAlert::firstButton;
      })),
      m_alive(std::make_shared<bool>(true)) {}

// Clearing the flag makes any alert still queued in runLater return without running.
UpdateDriver::~UpdateDriver() { *m_alive = false; }

void UpdateDriver::setUpdater(Updater *updater) { m_updater = updater; }

// The timer posts to qApp, so the alert runs from the event loop after this call returns; the
// captured shared_ptr keeps the alert alive until then. If the driver is gone, the weak_ptr fails
// to lock and nothing runs.
void UpdateDriver::runLater(std::shared_ptr<SharedAlert> alert,
                            std::function<void(int, bool)> done) {
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, qApp, [this, alive, alert, done] {
        const auto still = alive.lock();
        if (!still || !*still)
            return;
        const int button = m_runner(*alert);
        done(button, alert->suppressed);
    });
}

void UpdateDriver::showUpdateFound(const UpdateItem &item, UpdateStage stage,
                                   std::function<void(UpdateChoice)> reply) {
    // Items marked informationOnly get the standard driver's package-manager prompt instead.
    if (item.informationOnly) {
        m_standard->showUpdateFound(item, stage, std::move(reply));
        return;
    }
    // Closes any open progress dialog before the alert appears.
    m_standard->dismissUpdateInstallation();
    // Every stage except notDownloaded counts as downloaded. This changes both the sentence and
    // the first button's title.
    const bool downloaded = stage != UpdateStage::notDownloaded;
    auto alert = std::make_shared<SharedAlert>();
    alert->style = SharedAlert::Style::informational;
    alert->message = u"A new version of "_s + m_name + u" is available!"_s;
    alert->informative = downloaded
                             ? m_name + u' ' + item.version +
                                   u" is ready to install — you have "_s + m_version + u'.'
                             : m_name + u' ' + item.version + u" is now available — you have "_s +
                                   m_version + u". Would you like to download it now?"_s;
    // The release notes sit in their own view under the sentence, with the program's icon.
    alert->icon = AboutBox::appIcon(64, qApp->devicePixelRatio());
    const QStringList notes = UpdateAlerts::releaseNoteLines(item.changes);
    if (!notes.isEmpty())
        alert->accessory = [notes](QWidget *parent) {
            return UpdateAlerts::releaseNotesView(notes, parent);
        };
    alert->addButton(downloaded ? u"Install and Relaunch"_s : u"Install Update"_s);
    alert->addButton(u"Remind Me Later"_s);
    alert->addButton(u"Skip This Version"_s);
    // The checkbox is offered only when an updater is set and allows automatic updates. Its
    // initial tick mirrors downloadsAutomatically.
    const bool checkbox = m_updater && m_updater->allowsAutomaticUpdates();
    if (checkbox) {
        alert->showsSuppression = true;
        alert->suppressionText = u"Automatically download and install updates in the future"_s;
        alert->suppressed = m_updater->downloadsAutomatically();
    }
    // Button 0 means install and 2 means skip; 1 ("Remind Me Later") or any other value means
    // dismiss. The checkbox state is written back only if it was shown and the updater is still
    // set.
    runLater(alert, [this, checkbox, reply](int button, bool checked) {
        if (checkbox && m_updater)
            m_updater->setDownloadsAutomatically(checked);
        reply(button == 0   ? UpdateChoice::install
              : button == 2 ? UpdateChoice::skip
                            : UpdateChoice::dismiss);
    });
}

void UpdateDriver::showUpdateNotFound(const UpdateError &error, std::function<void()> acknowledge) {
    m_standard->dismissUpdateInstallation();
    auto alert = std::make_shared<SharedAlert>();
    alert->icon = AboutBox::appIcon(64, qApp->devicePixelRatio());
    alert->style = SharedAlert::Style::informational;
    // When the error carries a recovery suggestion, its description and suggestion are shown.
    // Otherwise the alert reports the installed version as the newest.
    if (!error.recoverySuggestion.isEmpty()) {
        alert->message = error.description;
        alert->informative = error.recoverySuggestion;
    } else {
        alert->message = u"You’re up to date!"_s;
        alert->informative =
            m_name + u' ' + m_version + u" is currently the newest version available."_s;
    }
    alert->addButton(u"OK"_s);
    runLater(alert, [acknowledge](int, bool) { acknowledge(); });
}

void UpdateDriver::showUpdaterError(const UpdateError &error, std::function<void()> acknowledge) {
    m_standard->dismissUpdateInstallation();
    auto alert = std::make_shared<SharedAlert>();
    alert->icon = AboutBox::appIcon(64, qApp->devicePixelRatio());
    alert->style = SharedAlert::Style::warning;
    alert->message = u"Update Error!"_s;
    QStringList parts;
    // Joins the description and suggestion that are not empty with a newline. If both are empty,
    // the informative text is empty.
    for (const QString &part : {error.description, error.recoverySuggestion})
        if (!part.isEmpty())
            parts.append(part);
    alert->informative = parts.join(u'\n');
    alert->addButton(u"OK"_s);
    runLater(alert, [acknowledge](int, bool) { acknowledge(); });
}

void UpdateDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
    m_standard->dismissUpdateInstallation();
    auto alert = std::make_shared<SharedAlert>();
    alert->icon = AboutBox::appIcon(64, qApp->devicePixelRatio());
    alert->style = SharedAlert::Style::informational;
    alert->message = u"Ready to Install"_s;
    alert->informative = u"A new version of "_s + m_name + u" is ready to install."_s;
    alert->addButton(u"Install and Relaunch"_s);
    alert->addButton(u"Later"_s);
    // Only the first button installs; "Later" or anything else dismisses.
    runLater(alert, [reply](int button, bool) {
        reply(button == 0 ? UpdateChoice::install : UpdateChoice::dismiss);
    });
}

void UpdateDriver::showUpdatePermissionRequest(std::function<void(bool)> reply) {
    m_standard->showUpdatePermissionRequest(std::move(reply));
}
void UpdateDriver::showUserInitiatedUpdateCheck(std::function<void()> cancel) {
    m_standard->showUserInitiatedUpdateCheck(std::move(cancel));
}
// These two calls show nothing. The notes that are displayed come from item.changes in
// showUpdateFound.
void UpdateDriver::showUpdateReleaseNotes(const QString &) {}
void UpdateDriver::showUpdateReleaseNotesFailedToDownload(const UpdateError &) {}
void UpdateDriver::showDownloadInitiated(std::function<void()> cancel) {
    m_standard->showDownloadInitiated(std::move(cancel));
}
void UpdateDriver::showDownloadDidReceiveExpectedContentLength(qint64 length) {
    m_standard->showDownloadDidReceiveExpectedContentLength(length);
}
void UpdateDriver::showDownloadDidReceiveData(qint64 length) {
    m_standard->showDownloadDidReceiveData(length);
}
void UpdateDriver::showDownloadDidStartExtractingUpdate() {
    m_standard->showDownloadDidStartExtractingUpdate();
}
void UpdateDriver::showExtractionReceivedProgress(double fraction) {
    m_standard->showExtractionReceivedProgress(fraction);
}
void UpdateDriver::showInstallingUpdate(bool applicationTerminated,
                                        std::function<void()> retryTerminatingApplication) {
    m_standard->showInstallingUpdate(applicationTerminated, std::move(retryTerminatingApplication));
}
void UpdateDriver::showUpdateInstalledAndRelaunched(bool relaunched,
                                                    std::function<void()> acknowledge) {
    m_standard->showUpdateInstalledAndRelaunched(relaunched, std::move(acknowledge));
}
void UpdateDriver::showUpdateInFocus() { m_standard->showUpdateInFocus(); }
void UpdateDriver::dismissUpdateInstallation() { m_standard->dismissUpdateInstallation(); }

// The dialog is created on first use. The byte counts turn download progress into per-mille
// values.
struct StandardUpdateDriver::Progress {
    std::unique_ptr<QProgressDialog> dialog;
    qint64 expected = 0;
    qint64 received = 0;
};

StandardUpdateDriver::StandardUpdateDriver(QString name)
    : m_name(std::move(name)), m_progress(std::make_unique<Progress>()) {}

StandardUpdateDriver::~StandardUpdateDriver() = default;

// Each call resets the dialog to a busy indicator (range 0–0) with a new label. A minimum duration
// of 0 shows it at once, and with auto close and auto reset off, reaching the maximum neither
// hides nor resets it.
void StandardUpdateDriver::progress(const QString &label, std::function<void()> cancel) {
    if (!m_progress->dialog) {
        m_progress->dialog = std::make_unique<QProgressDialog>();
        m_progress->dialog->setWindowTitle(m_name);
        m_progress->dialog->setMinimumDuration(0);
        m_progress->dialog->setAutoClose(false);
        m_progress->dialog->setAutoReset(false);
    }
    QProgressDialog &d = *m_progress->dialog;
    d.setLabelText(label);
    d.setRange(0, 0);
    // Dropping the old handler first keeps a cancel from an earlier phase from firing in this one.
    QObject::disconnect(&d, &QProgressDialog::canceled, nullptr, nullptr);
    if (cancel)
        QObject::connect(&d, &QProgressDialog::canceled, &d, [cancel] { cancel(); });
    // An empty button text hides the cancel button when there is no callback.
    d.setCancelButtonText(cancel ? u"Cancel"_s : QString());
    d.show();
}

// Blocks until closed, and the stage is ignored. Button 1 ("Skip This Version") means skip;
// anything else means dismiss.
void StandardUpdateDriver::showUpdateFound(const UpdateItem &item, UpdateStage,
                                           std::function<void(UpdateChoice)> reply) {
    dismissUpdateInstallation();
    SharedAlert alert;
    alert.style = SharedAlert::Style::informational;
    alert.message = u"A new version of "_s + m_name + u" is available!"_s;
    alert.informative =
        m_name + u' ' + item.version + u" is available. Install it with your package manager."_s;
    const QString notes =
        UpdateAlerts::releaseNotesText(UpdateAlerts::releaseNoteLines(item.changes));
    if (!notes.isEmpty())
        alert.informative += u"\n\n"_s + notes;
    alert.addButton(u"OK"_s);
    alert.addButton(u"Skip This Version"_s);
    const int button = alert.run() - SharedAlert::firstButton;
    reply(button == 1 ? UpdateChoice::skip : UpdateChoice::dismiss);
}

void StandardUpdateDriver::showUpdatePermissionRequest(std::function<void(bool)> reply) {
    SharedAlert alert;
    alert.style = SharedAlert::Style::informational;
    alert.message = u"Check for updates automatically?"_s;
    alert.informative = m_name + u" can look for a new version once a day."_s;
    alert.addButton(u"Check Automatically"_s);
    alert.addButton(u"Don't Check"_s);
    // Only the first button grants permission.
    reply(alert.run() == SharedAlert::firstButton);
}

void StandardUpdateDriver::showUserInitiatedUpdateCheck(std::function<void()> cancel) {
    progress(u"Checking for updates…"_s, std::move(cancel));
}

void StandardUpdateDriver::showUpdateNotFound(const UpdateError &,
                                              std::function<void()> acknowledge) {
    // Closes any progress dialog and acknowledges at once, with no alert.
    dismissUpdateInstallation();
    acknowledge();
}

void StandardUpdateDriver::showUpdaterError(const UpdateError &,
                                            std::function<void()> acknowledge) {
    // Same as the not-found case: no alert, immediate acknowledgement.
    dismissUpdateInstallation();
    acknowledge();
}

void StandardUpdateDriver::showDownloadInitiated(std::function<void()> cancel) {
    // Resets the counters so that a later download does not add to an earlier one's bytes.
    m_progress->expected = 0;
    m_progress->received = 0;
    progress(u"Downloading update…"_s, std::move(cancel));
}

void StandardUpdateDriver::showDownloadDidReceiveExpectedContentLength(qint64 length) {
    m_progress->expected = length;
    // Switches from busy to 0–1000 only for a positive length; an unknown length stays busy.
    if (m_progress->dialog && length > 0)
        m_progress->dialog->setRange(0, 1000);
}

void StandardUpdateDriver::showDownloadDidReceiveData(qint64 length) {
    // For example, expected 2 000 000 and received 500 000 gives 250. The min caps the value at
    // 1000 if more bytes arrive than announced.
    m_progress->received += length;
    if (m_progress->dialog && m_progress->expected > 0)
        m_progress->dialog->setValue(
            int(std::min<qint64>(1000, m_progress->received * 1000 / m_progress->expected)));
}

void StandardUpdateDriver::showDownloadDidStartExtractingUpdate() {
    // A null callback hides the cancel button while unpacking.
    progress(u"Checking and unpacking the update…"_s, nullptr);
}

void StandardUpdateDriver::showExtractionReceivedProgress(double fraction) {
    // Ignored when no dialog exists. Otherwise the fraction is clamped to 0–1 and scaled, so 0.42
    // becomes 420.
    if (!m_progress->dialog)
        return;
    m_progress->dialog->setRange(0, 1000);
    m_progress->dialog->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
}

void StandardUpdateDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
    // Closes the progress dialog, then blocks on a style-less alert; only the first button
    // installs.
    dismissUpdateInstallation();
    SharedAlert alert;
    alert.message = u"Install the update now?"_s;
    alert.addButton(u"Install and Relaunch"_s);
    alert.addButton(u"Later"_s);
    reply(alert.run() == SharedAlert::firstButton ? UpdateChoice::install : UpdateChoice::dismiss);
}

// Ignores the termination flag and retry callback, and offers no cancel.
void StandardUpdateDriver::showInstallingUpdate(bool, std::function<void()>) {
    progress(u"Installing update…"_s, nullptr);
}

void StandardUpdateDriver::showUpdateInstalledAndRelaunched(bool,
                                                            std::function<void()> acknowledge) {
    dismissUpdateInstallation();
    acknowledge();
}

// Brings an existing dialog to the front, and does nothing when there is none.
void StandardUpdateDriver::showUpdateInFocus() {
    if (m_progress->dialog) {
        m_progress->dialog->raise();
        m_progress->dialog->activateWindow();
    }
}

// Resetting destroys the dialog; the next progress call creates a fresh one.
void StandardUpdateDriver::dismissUpdateInstallation() { m_progress->dialog.reset(); }
