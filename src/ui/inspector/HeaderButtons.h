// The two menu buttons of the inspector's header: the plus button that adds or pastes effects
// and the ellipsis button with the clip-wide property commands. Main thread only.
#pragma once

#include "editor/inspector/InspectorEdits.h"

#include <QWidget>

#include <functional>

class EditorModel;
class MotionValue;
class QMenu;

class HeaderMenuButton : public QWidget {
    Q_OBJECT

  public:
    HeaderMenuButton(bool plus, QWidget *parent = nullptr);
    // Builds the menu each time it opens.
    std::function<void(QMenu &)> content;
    QMenu *makeMenu(QWidget *parent) const;
    QSize sizeHint() const override { return {24, 24}; }

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    bool m_plus;
    MotionValue *m_hover;
};

namespace HeaderMenus {

// "Color", "Hue/Saturation", "Levels" | "Mask", "Green Screen" | "Voice Isolation" | pastes.
void fillAddEffect(QMenu &menu, const InspectorEdits::AddEffectMenu &entries,
                   const std::function<void(const InspectorEdits::EffectEntry &)> &run);
// Copy Properties, Paste Properties | Reset All, Remove All Effects; enabled from the model.
void fillClipProperties(QMenu &menu, EditorModel &model);

} // namespace HeaderMenus
