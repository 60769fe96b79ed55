// The editable text of one caption block. Typing previews the correction live while the field
// has focus; Return or leaving the field keeps it as one undo step; Escape throws it away.
// Main thread only.
#pragma once

#include "model/Captions.h"

#include <QPlainTextEdit>

#include <optional>

class EditorModel;

class CaptionTextField : public QPlainTextEdit {
    Q_OBJECT

  public:
    CaptionTextField(EditorModel &model, CaptionBlock block, QWidget *parent = nullptr);
    // Closing mid-edit finishes it as leaving the field would.
    ~CaptionTextField() override;
    // The block as last derived from the project; the typed text stays while focused.
    void setBlock(const CaptionBlock &block);
    const CaptionBlock &block() const { return m_block; }
    QString text() const { return toPlainText(); }
    bool isEditing() const { return m_editing.has_value(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

  private:
    void setTextQuietly(const QString &text);
    void textEdited();
    void checkEditRequest();
    void finishEdit();
    void fitHeight();
    int linesShown() const;

    EditorModel &m_model;
    CaptionBlock m_block;
    std::optional<CaptionBlock> m_editing;
    bool m_cancelled = false;
    bool m_settingText = false;
};
