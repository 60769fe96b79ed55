// What an editor model needs of the application around it: the workspace of tabs, the
// window, alerts and file panels, and the launch state. The application implements it;
// tests script it. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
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
    // Ends the edit of a text field of the key window, when one is being edited.
    virtual void endTextEditing() {}
    // Some mouse button is held down at this moment.
    virtual bool isMouseButtonDown() const { return false; }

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
    // Shows the alert without a nested event loop where the host can: `answered` gets what
    // runAlert() would give, maybe later. By default it answers at once through runAlert().
    virtual void openAlert(const Alert &alert, std::function<void(int)> answered) {
        answered(runAlert(alert));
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

    // An open panel for project documents; falls back to the plain panel.
    struct DocumentPanel {
        QString title;
        QString message;
        QStringList extensions; // allowed, without dots
        QString folder;         // where it starts; empty for the panel's own choice
    };
    virtual std::optional<QString> chooseDocument(const DocumentPanel &panel) {
        return chooseFileToOpen(panel.title);
    }

    // An open panel for media files and folders: the chosen paths, none when cancelled.
    struct MediaPanel {
        QString message;
        QString prompt;    // the button's title
        QString nameField; // the file name offered at first
        bool files = true;
        bool directories = false;
        bool multiple = false;
        bool mediaOnly = false; // shows media files first; other files stay choosable
    };
    virtual QStringList chooseMedia(const MediaPanel &panel) {
        (void)panel;
        return {};
    }

    // The open tabs in order, making one the active tab, opening a document in the tab that
    // has it (or a blank active tab, or a new one), and bringing the application forward.
    virtual QList<EditorModel *> tabs() const {
        return activeModel() ? QList<EditorModel *>{activeModel()} : QList<EditorModel *>{};
    }
    virtual void activate(EditorModel *model) { (void)model; }
    virtual void openDocument(const QString &path) { (void)path; }
    virtual void activateApplication() {}

    // The system's list of recent documents.
    virtual QStringList recentDocuments() const { return {}; }
    virtual void noteRecentDocument(const QString &path) { (void)path; }
    virtual void clearRecentDocuments() {}

    // The host used when a model is given none: no window, no alerts, plain arguments.
    static EditorHost &headless();
};
