// The inspector's small controls beside the parameter rows: a segmented choice, a menu field,
// a colour well, the frame-size fields, the eye switch and the voice-isolation progress.
// Each shows the value it is given and reports changes through its callbacks; the section
// decides what a change does. Main thread only.
#pragma once

#include "model/Rgba.h"

#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>

class MediaStore;
class MotionValue;
class QLineEdit;
class QMenu;

class Segments : public QWidget {
    Q_OBJECT

  public:
    Segments(QStringList options, int selected, QWidget *parent = nullptr);
    std::function<void(int)> pick;
    void setSelected(int selected);
    int selected() const { return m_selected; }
    // Clicking a segment: `pick` runs only for one that is not already selected.
    void click(int index);
    QRectF segmentRect(int index) const;

  protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    QStringList m_options;
    int m_selected;
    int m_hovered = -1;
};

// A field-styled button that opens a menu; the menu's items do the work.
class MenuField : public QWidget {
    Q_OBJECT

  public:
    MenuField(const QString &label, int height, QWidget *parent = nullptr);
    // Builds the menu each time it opens.
    std::function<void(QMenu &)> content;
    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setSymbol(const QString &symbol);
    QMenu *makeMenu(QWidget *parent) const;

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    QString m_label;
    QString m_symbol;
    MotionValue *m_hover;
};

// The colour well: shows an sRGB colour and reports each colour picked in the colour dialog.
class ColorField : public QWidget {
    Q_OBJECT

  public:
    explicit ColorField(RGBA color, QWidget *parent = nullptr);
    std::function<void(RGBA)> onChange;
    void setColor(RGBA color);
    RGBA color() const { return m_color; }
    // A colour from the dialog, converted to sRGB; white when it cannot be.
    static RGBA fromPicked(const QColor &picked);
    void pick(const QColor &picked);
    QSize sizeHint() const override { return {44, 24}; }

  protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

  private:
    RGBA m_color;
};

// Width × height, each typed or stepped; apply() receives only a changed, even pair within
// 16…8192.
class FrameSizeFields : public QWidget {
    Q_OBJECT

  public:
    FrameSizeFields(qint64 width, qint64 height, QWidget *parent = nullptr);
    std::function<void(qint64, qint64)> apply;
    void setSize(qint64 width, qint64 height);
    QLineEdit *widthField() const { return m_w; }
    QLineEdit *heightField() const { return m_h; }
    void commit();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void syncTexts();

    qint64 m_width;
    qint64 m_height;
    QLineEdit *m_w;
    QLineEdit *m_h;
};

// The show/hide eye: "eye" while on, "eye.slash" while off.
class CaptionEye : public QWidget {
    Q_OBJECT

  public:
    CaptionEye(bool on, std::function<void()> action, QWidget *parent = nullptr);
    void setOn(bool on);
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    bool isOn() const { return m_on; }
    QString symbol() const;
    QSize sizeHint() const override { return {18, 16}; }

  protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    bool m_on;
    std::function<void()> m_action;
    MotionValue *m_hover;
};

// The mean progress of the voice-enhancement jobs of some media files, as "38%" beside a
// spinner; nothing (and no space) while none runs.
class EnhanceStatus : public QWidget {
    Q_OBJECT

  public:
    EnhanceStatus(MediaStore &media, QWidget *parent = nullptr);
    void setFiles(QSet<QUuid> files);
    // Empty while no job of the files runs.
    QString text() const;
    static QString percentText(const QList<double> &progress);

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    void follow();

    MediaStore &m_media;
    QSet<QUuid> m_files;
    int m_turn = 0;
};
