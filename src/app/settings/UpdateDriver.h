// The application's side of each update step: its own alerts for the four steps that ask or
// tell the user something (update found, up to date, error, ready to install), each run on the
// next turn of the main loop so the updater's call returns at once; every other step goes to
// the standard driver (a progress window and plain questions). Main thread only.
#pragma once

#include "platform/update/UpdateUserDriver.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class SharedAlert;
class Updater;

namespace UpdateAlerts {
// The release notes of a "changes" text: split at line breaks, each trimmed of white space and
// then of "•", "-", "*" and spaces at both ends; empty pieces dropped.
QStringList releaseNoteLines(const std::optional<QString> &changes);
// "What’s new" and one "•\t<line>" per line, or empty without lines.
QString releaseNotesText(const QStringList &lines);
// The alert's release notes: "What’s new" in semibold over one bulleted line each, the lines
// wrapping under their own first letter, at most 480 wide; none without lines.
QWidget *releaseNotesView(const QStringList &lines, QWidget *parent);
} // namespace UpdateAlerts

class UpdateDriver : public UpdateUserDriver {
  public:
    // Runs an alert modally and gives the index of the button that closed it (0 for the first).
    using AlertRunner = std::function<int(SharedAlert &)>;

    // `name` and `version` are the program's (the version may be empty). `standard` gets every
    // step the driver does not show itself; none makes the plain standard driver.
    UpdateDriver(QString name, QString version,
                 std::unique_ptr<UpdateUserDriver> standard = nullptr,
                 AlertRunner runner = nullptr);
    ~UpdateDriver() override;

    // The running updater, asked for the automatic-download checkbox.
    void setUpdater(Updater *updater);
    UpdateUserDriver &standard() { return *m_standard; }

    void showUpdateFound(const UpdateItem &item, UpdateStage stage,
                         std::function<void(UpdateChoice)> reply) override;
    void showUpdatePermissionRequest(std::function<void(bool)> reply) override;
    void showUserInitiatedUpdateCheck(std::function<void()> cancel) override;
    void showUpdateReleaseNotes(const QString &notes) override;
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &error) override;
    void showUpdateNotFound(const UpdateError &error, std::function<void()> acknowledge) override;
    void showUpdaterError(const UpdateError &error, std::function<void()> acknowledge) override;
    void showDownloadInitiated(std::function<void()> cancel) override;
    void showDownloadDidReceiveExpectedContentLength(qint64 length) override;
    void showDownloadDidReceiveData(qint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double fraction) override;
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated,
                              std::function<void()> retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched,
                                          std::function<void()> acknowledge) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

  private:
    // Runs the alert on the next turn of the main loop, then hands the button index on.
    void runLater(std::shared_ptr<SharedAlert> alert, std::function<void(int, bool)> done);

    QString m_name;
    QString m_version;
    std::unique_ptr<UpdateUserDriver> m_standard;
    AlertRunner m_runner;
    QPointer<Updater> m_updater;
    std::shared_ptr<bool> m_alive;
};

// The plain standard driver: one progress window for checking, downloading, unpacking and
// installing, a question for an information-only release and for automatic checks.
class StandardUpdateDriver : public UpdateUserDriver {
  public:
    explicit StandardUpdateDriver(QString name);
    ~StandardUpdateDriver() override;

    void showUpdateFound(const UpdateItem &item, UpdateStage stage,
                         std::function<void(UpdateChoice)> reply) override;
    void showUpdatePermissionRequest(std::function<void(bool)> reply) override;
    void showUserInitiatedUpdateCheck(std::function<void()> cancel) override;
    void showUpdateReleaseNotes(const QString &) override {}
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override {}
    void showUpdateNotFound(const UpdateError &, std::function<void()> acknowledge) override;
    void showUpdaterError(const UpdateError &, std::function<void()> acknowledge) override;
    void showDownloadInitiated(std::function<void()> cancel) override;
    void showDownloadDidReceiveExpectedContentLength(qint64 length) override;
    void showDownloadDidReceiveData(qint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double fraction) override;
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate(bool, std::function<void()>) override;
    void showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledge) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

  private:
    struct Progress;
    void progress(const QString &label, std::function<void()> cancel);

    QString m_name;
    std::unique_ptr<Progress> m_progress;
};
