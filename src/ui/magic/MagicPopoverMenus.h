// The prompt form's two round buttons and their menus: ideas (ready-made requests in sections)
// and history (the prompts sent before in this project, newest first, each with the tab it was
// sent from). Menus are built afresh on every click. The idea tables and the shortening of a
// history row are plain data and a pure function. Main thread only.
#pragma once

#include "model/LibraryRecords.h"

#include <QAbstractButton>
#include <QList>
#include <QString>

#include <functional>

class EditorModel;
class QMenu;

namespace MagicPopoverMenus {

struct Idea {
    QString name;
    QString symbol;
    QString prompt;
};
struct IdeaSection {
    QString title;
    QList<Idea> ideas;
};

// The agent form's and the local form's ideas; "Improve" only when the timeline has an edit.
QList<IdeaSection> agentIdeaSections(bool hasEdit);
QList<IdeaSection> localIdeaSections(bool hasEdit);

// A prompt as a history row shows it: at most two lines of at most 34 characters, the second
// ending in "…" when words are left over; a longer single word is cut.
QString displayText(const QString &text);
// "Claude", "ChatGPT", "Local"; empty for any other tab value.
QString badge(const QString &tab);

// The menus as they pop up; `use` gets the picked prompt.
void fillIdeas(QMenu &menu, const QList<IdeaSection> &sections,
               const std::function<void(const QString &)> &use);
void fillHistory(QMenu &menu, const QList<MagicHistory::Entry> &entries,
                 const std::function<void(const QString &)> &use);

} // namespace MagicPopoverMenus

// The 24 px round icon button of the form's header.
class MenuIconButton : public QAbstractButton {
    Q_OBJECT
  public:
    using Fill = std::function<void(QMenu &)>;
    MenuIconButton(const QString &symbol, const QString &tip, Fill fill, QWidget *parent = nullptr);
    void fill(QMenu &menu) const { m_fill(menu); }
    QSize sizeHint() const override { return {24, 24}; }
    // Opens the menu by itself `delayMs` after each time the button appears, as if clicked.
    void openWhenShown(int delayMs) { m_openDelayMs = delayMs; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    QString m_symbol;
    Fill m_fill;
    bool m_hovering = false;
    int m_openDelayMs = -1;
};
