// The Magic prompt box (`PromptBox`): the mention field in a rounded box that grows with its
// text from 66 to 198 px, a placeholder, and the mention list under it while an "@" is typed,
// driven by the keyboard. Up and Down recall the tab's earlier prompts when no list is open.
// The text belongs to the form: the box reports edits and takes text set from outside.
// Main thread only.
#pragma once

#include "magic/MentionFieldLogic.h"
#include "magic/MentionOptions.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class EditorModel;
class MentionFieldEdit;
class MentionList;
class QLabel;

class PromptBox : public QWidget {
    Q_OBJECT
  public:
    static constexpr int minHeight = 66;
    static constexpr int maxHeight = 198;

    PromptBox(EditorModel &model, const QString &text, const QString &placeholder,
              QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    MentionFieldEdit *field() const { return m_field; }
    MentionList *list() const { return m_list; }
    QWidget *box() const { return m_box; }
    const std::optional<QString> &query() const { return m_query; }
    int picked() const { return m_picked; }
    QList<MentionOption> currentOptions() const;

    // The answer to a key of the field: true when taken.
    bool handleKey(MentionField::Key key);
    void pick(const MentionOption &option);
    // Up (older) or Down through the tab's history; false when the key is not taken.
    bool stepHistory(bool older);
    // What the box does when it is first shown: "@selected " pre-filled or cleared, and the
    // scripted checks of the launch switches.
    void appeared(const QStringList &arguments);

    // min(max(measured, 66), 198) for the text (or the placeholder) at `width`.
    static int heightFor(const QString &text, const QString &placeholder, double width);

  signals:
    void textEdited(const QString &text);
    void submitted();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void queryChanged(const std::optional<QString> &query);
    void refreshList();
    void fitHeight();
    void runEscCheck();

    EditorModel &m_model;
    QString m_placeholderText;
    QWidget *m_box = nullptr;
    QLabel *m_placeholder = nullptr;
    MentionFieldEdit *m_field = nullptr;
    QWidget *m_listFrame = nullptr;
    MentionList *m_list = nullptr;
    std::optional<QString> m_query;
    int m_picked = 0;
    QStringList m_ids;
};
