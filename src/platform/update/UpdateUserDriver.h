// What the updater asks and tells the user, one call per step in the order an update goes
// through them. The updater calls it on the main thread; a reply or acknowledgement may come
// later (after an alert closes) and at most once.
#pragma once

#include "platform/update/UpdateFeed.h"

#include <QString>

#include <functional>

// How far the found update has come when it is shown.
enum class UpdateStage { notDownloaded, downloaded, installing };
enum class UpdateChoice { install, skip, dismiss };

struct UpdateError {
    QString description;
    QString recoverySuggestion;
};

class UpdateUserDriver {
  public:
    virtual ~UpdateUserDriver() = default;

    // 1: a newer release; the reply is the user's choice.
    virtual void showUpdateFound(const UpdateItem &item, UpdateStage stage,
                                 std::function<void(UpdateChoice)> reply) = 0;
    // 2: whether to check automatically from now on.
    virtual void showUpdatePermissionRequest(std::function<void(bool automatic)> reply) = 0;
    // 3: a check the user started; `cancel` stops it.
    virtual void showUserInitiatedUpdateCheck(std::function<void()> cancel) = 0;
    // 4, 5: release notes fetched apart from the feed (ours come inside it).
    virtual void showUpdateReleaseNotes(const QString &notes) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const UpdateError &error) = 0;
    // 6: nothing newer.
    virtual void showUpdateNotFound(const UpdateError &error,
                                    std::function<void()> acknowledge) = 0;
    // 7: the check, download or install failed.
    virtual void showUpdaterError(const UpdateError &error, std::function<void()> acknowledge) = 0;
    // 8-10: the download.
    virtual void showDownloadInitiated(std::function<void()> cancel) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(qint64 length) = 0;
    virtual void showDownloadDidReceiveData(qint64 length) = 0;
    // 11, 12: verifying and unpacking.
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double fraction) = 0;
    // 13: unpacked and checked; install now or later.
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    // 14, 15: the install, and the relaunch after it.
    virtual void showInstallingUpdate(bool applicationTerminated,
                                      std::function<void()> retryTerminatingApplication) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched,
                                                  std::function<void()> acknowledge) = 0;
    // 16, 17: bring the update's window forward; close it.
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};
