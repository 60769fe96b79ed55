// One collapsible block of the inspector: a header (chevron and upper-cased title, optional
// status and accessory, the section menu or one text link) over the section's content. The
// collapsed flag is stored per title under "inspector.collapsed.<title>", shared by all tabs.
// A section is made once and updated in place while its title stays in the inspector.
// Main thread only.
#pragma once

#include "editor/inspector/SectionMenu.h"

#include <QWidget>

#include <functional>
#include <optional>

class MotionValue;
class SectionMenuButton;
class TextLink;
class QHBoxLayout;
class QVBoxLayout;

class InspectorSection : public QWidget {
    Q_OBJECT

  public:
    // `content` is owned by the section; `startsCollapsed` applies when nothing Boolean is
    // stored under the key.
    InspectorSection(const QString &title, QWidget *content, bool startsCollapsed,
                     QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString key() const;
    QWidget *content() const { return m_content; }

    void setMenu(std::optional<SectionMenu> menu);
    void setAction(std::optional<std::pair<QString, std::function<void()>>> action);
    void setMarked(bool marked);
    // Placed after the title; a click on the empty stretch after it toggles the section.
    void setAccessory(QWidget *accessory);
    // Shown right after the title.
    void setStatus(QWidget *status);

    bool isCollapsed() const { return m_collapsed; }
    bool isMarked() const { return m_marked; }
    void toggle();
    // Opens the section without writing its flag (the caller has stored it).
    void expand();
    SectionMenuButton *menuButton() const { return m_menuButton; }
    TextLink *textLink() const { return m_link; }
    QWidget *header() const { return m_header; }
    bool dotShown() const { return m_marked && m_collapsed; }

  protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    class TitleButton;
    void refreshTrailing();
    void applyCollapsed();

    QString m_title;
    QWidget *m_content;
    bool m_collapsed;
    bool m_marked = false;
    QWidget *m_header;
    QHBoxLayout *m_row;
    TitleButton *m_button;
    QWidget *m_status = nullptr;
    QWidget *m_accessory = nullptr;
    QWidget *m_fill;
    SectionMenuButton *m_menuButton;
    TextLink *m_link;
    std::optional<SectionMenu> m_menu;
    std::optional<std::pair<QString, std::function<void()>>> m_action;
    QVBoxLayout *m_layout;
};
