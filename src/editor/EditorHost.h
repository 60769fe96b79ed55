// What an editor model needs of the application around it: the workspace of tabs, the
// window, alerts and file panels, and the launch state. The application implements it;
// tests script it. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class EditorModel;

class EditorHost {
  public:
    virtual ~EditorHost() = default;

    // Process arguments (the launch switches).
    virtual QStringList arguments() const = 0;
    // True until the application has finished launching.
    virtual bool isLaunching() const { return false; }

    // Workspace.
    virtual EditorModel *activeModel() const { return nullptr; }
    // Opens a new empty tab after the active one and activates it; none when refused.
    virtual EditorModel *newTab() { return nullptr; }

    // The main window is on screen (playback then starts on the next display tick).
    virtual bool isMainWindowVisible() const { return false; }
    // The full-screen viewer presentation of the tab's window.
    virtual void enterViewerScreen() {}
    virtual void leaveViewerScreen() {}

    struct Alert {
        QString message;
        QString informative;
        QStringList buttons; // first is the default
    };
    // Shows the alert modally; returns 1000 for the first button, 1001 the second, ...
    virtual int runAlert(const Alert &alert) {
        (void)alert;
        return 1000;
    }
    // Open and save panels; none when cancelled.
    virtual std::optional<QString> chooseFileToOpen(const QString &title) {
        (void)title;
        return std::nullopt;
    }
    virtual std::optional<QString> chooseFileToSave(const QString &title,
                                                    const QString &suggestedName) {
        (void)title;
        (void)suggestedName;
        return std::nullopt;
    }

    // The system's list of recent documents.
    virtual QStringList recentDocuments() const { return {}; }
    virtual void noteRecentDocument(const QString &path) { (void)path; }
    virtual void clearRecentDocuments() {}

    // The host used when a model is given none: no window, no alerts, plain arguments.
    static EditorHost &headless();
};
