// The small vertical-ellipsis button of a section header and its menu (Copy, Paste, Reset,
// Remove Effect), and the text link a section shows instead when it offers one action.
// Main thread only.
#pragma once

#include "editor/inspector/SectionMenu.h"

#include <QWidget>

#include <functional>

class MotionValue;
class QMenu;

class SectionMenuButton : public QWidget {
    Q_OBJECT

  public:
    SectionMenuButton(const QString &title, QWidget *parent = nullptr);

    void setMenu(SectionMenu menu) { m_menu = std::move(menu); }
    const SectionMenu &menu() const { return m_menu; }
    // The menu as it would pop up now; items run their actions when triggered.
    QMenu *makeMenu(QWidget *parent) const;
    QSize sizeHint() const override { return {18, 16}; }
    // Drawn only while the pointer is over its section; it keeps its place either way.
    void setShown(bool shown);
    bool isShown() const { return m_shown; }

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    QString m_title;
    SectionMenu m_menu;
    MotionValue *m_hover;
    MotionValue *m_opacity;
    bool m_shown = false;
};

class TextLink : public QWidget {
    Q_OBJECT

  public:
    TextLink(const QString &title, std::function<void()> action, QWidget *parent = nullptr);
    void setLink(const QString &title, std::function<void()> action);
    QString title() const { return m_title; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    QString m_title;
    std::function<void()> m_action;
    MotionValue *m_hover;
};
