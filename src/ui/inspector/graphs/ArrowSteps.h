// Up and Down as step requests while a field has the keyboard focus: an application-wide key
// filter installed only while `active`, which swallows Up/Down (Shift for large steps) and lets
// every other key, and Up/Down with Ctrl, Alt or Meta, pass. Main thread only.
#pragma once

#include <QObject>

#include <functional>

class ArrowSteps : public QObject {
    Q_OBJECT

  public:
    explicit ArrowSteps(std::function<void(bool up, bool large)> step, QObject *parent = nullptr);
    ~ArrowSteps() override;

    void setActive(bool active);
    bool isInstalled() const { return m_installed; }
    // Follows a widget's focus: active while it has it, removed when it is destroyed.
    static ArrowSteps *follow(QWidget *field, std::function<void(bool up, bool large)> step);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    std::function<void(bool, bool)> m_step;
    bool m_installed = false;
};
