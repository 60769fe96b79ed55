// The words of a title: a scrolling multi-line editor, 68 points high on a rounded field, with
// a focus ring while it has the keyboard focus. Every keystroke reports the whole text through
// onChange; a text set from outside reports nothing and never replaces what is being typed.
// Main thread only.
#pragma once

#include <QPlainTextEdit>

#include <functional>

class TitleTextBox : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit TitleTextBox(QWidget *parent = nullptr);
    std::function<void(const QString &)> onChange;
    void setText(const QString &text);
    QString text() const { return toPlainText(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    bool m_setting = false;
};
