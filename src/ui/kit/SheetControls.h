// The sheet controls the export sheet, Magic's popover and the settings pages share: the
// capsule text button (`PillButton`, plain, large and prominent), the field-look menu button
// (`SheetMenu`) and the folder field (`FolderButton`), with the sheet's metrics and the shared
// field look. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

class QMenu;
class QPainter;

namespace SheetStyle {
constexpr double radius = 8;
constexpr double summaryWidth = 388;
constexpr int controlHeight = 28;
} // namespace SheetStyle

// The field look: a rounded fill (hover tint under the pointer, else the field colour) and a
// one-pixel border inside its edge (text at 0.85 while highlighted, else ink at 0.05).
void paintSheetFieldChrome(QPainter &painter, const QRectF &rect, bool hovering, bool highlighted);

class PillButton : public QAbstractButton {
    Q_OBJECT
  public:
    PillButton(const QString &title, bool prominent, bool large, QWidget *parent = nullptr);

    bool isProminent() const { return m_prominent; }
    bool isLarge() const { return m_large; }
    bool isHovering() const { return m_hovering; }
    // The fill for the current variant and hover state.
    QColor fill() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    bool m_prominent;
    bool m_large;
    bool m_hovering = false;
};

class SheetMenu : public QAbstractButton {
    Q_OBJECT
  public:
    using Content = std::function<void(QMenu &)>;
    SheetMenu(const QString &label, const QString &symbol, Content content,
              QWidget *parent = nullptr);

    QString label() const { return text(); }
    void setLabel(const QString &label);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The menu's items as the caller builds them, for the pop-up and for tests.
    void fill(QMenu &menu) const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void popUp();

    QString m_symbol;
    Content m_content;
    bool m_hovering = false;
};

class FolderButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit FolderButton(QWidget *parent = nullptr);

    QString folder() const { return m_folder; }
    void setFolder(const QString &folder);
    // The path as shown before eliding: home written "~".
    QString shownPath() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    QString m_folder;
    bool m_hovering = false;
};
