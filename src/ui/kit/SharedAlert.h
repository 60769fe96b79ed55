// The one alert of the application: every confirmation, error and choice dialog. It keeps a
// message box's content and buttons but runs it its own way: input queued before it opened
// is dropped, it sits over the main window a little above the middle, and each button ends
// it with 1000 + its index in the order the caller added them (1000, 1001, 1002). All texts
// are plain text: file and clip names are shown as they are, never as markup. Main thread
// only.
#pragma once

#include "editor/EditorHost.h"

#include <QKeySequence>
#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

class SharedAlert {
  public:
    enum class Style { informational, warning, critical };

    static constexpr int firstButton = 1000;

    // The window's title; empty leaves the application's name.
    QString title;
    QString message;
    QString informative;
    Style style = Style::warning;
    // The suppression check box, shown when `showsSuppression`; its state after the run is
    // `suppressed`.
    bool showsSuppression = false;
    QString suppressionText = QStringLiteral("Don't ask again");
    bool suppressed = false;
    // Shown in place of the style's icon when set (the application's icon).
    QPixmap icon;
    // Makes the view shown under the informative text (release notes), sized to what it holds:
    // the alert keeps no empty space below it. None, or a view of no height, adds nothing.
    std::function<QWidget *(QWidget *parent)> accessory;

    // Adds a button. Without a key: the first button takes Return, one titled "Cancel" takes
    // Escape and one titled "Don't Save" takes Ctrl+D. A button given Return is the default.
    void addButton(const QString &title, const QKeySequence &key = {});
    qsizetype buttonCount() const { return m_buttons.size(); }

    // Runs the alert modally; 1000 + the index of the clicked button. With no button added, an
    // "OK" button is shown. The host is the active window when visible, else the first visible
    // main window; none centres it on the screen.
    int run();

    // The editor's alerts (EditorHost::runAlert): the first button is the default.
    static int run(const EditorHost::Alert &alert);

  private:
    struct Button {
        QString title;
        QKeySequence key;
    };
    QList<Button> m_buttons;
};
