// The Magic prompt's text field: a plain-text editor that reports the "@" query at the caret and
// hands the list keys (arrows, Tab, Return, Escape) to its owner before using them itself. The
// query rules and the insertion of a pick are MentionField's pure functions. Main thread only.
#pragma once

#include "magic/MentionFieldLogic.h"

#include <QPlainTextEdit>

#include <functional>
#include <optional>

class MentionFieldEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit MentionFieldEdit(QWidget *parent = nullptr);

    // The owner's answer to a key: true when it took it.
    std::function<bool(MentionField::Key)> onKey;
    // The text typed after the "@" now being typed, or none.
    std::function<void(const std::optional<QString> &)> onQuery;

    const std::optional<MentionField::Query> &query() const { return m_query; }
    // Sets the text from outside with the caret at its end, takes the focus and reports the
    // query.
    void setTextFromOutside(const QString &text);
    // Types `text` at the selection, as a keyboard would.
    void type(const QString &text);
    // Closes the list of the "@" now open; the same "@" keeps it closed.
    void dismissQuery();
    // Writes the pick in place of the query; a final pick adds a trailing space.
    void insertPick(const QString &word, bool final);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void report();
    bool offer(MentionField::Key key);

    MentionField::QueryReporter m_reporter;
    std::optional<MentionField::Query> m_query;
    bool m_settingText = false;
    // A field takes the focus when it first shows, so every opening of the prompt, empty or
    // not, has the cursor in it; text set from outside while hidden asks for it again.
    bool m_focusWhenShown = true;
};
