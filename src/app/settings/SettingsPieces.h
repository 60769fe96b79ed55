// The pieces every settings page is built from: the page frame with its title, section labels,
// sections (a heading over a rounded card), rows, toggle rows, switches and segmented choices.
// Colours are read from the theme in effect when a piece is made or painted; the window makes
// its page anew when the theme changes. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPair>
#include <QVariant>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace SettingsPieces {

// A label in the given font and colour that wraps when `wrap`; always plain text.
QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent,
              bool wrap = false);
// 20 px semibold in `text`, 4 px above and 16 below.
QLabel *pageTitle(const QString &text, QWidget *parent);
// Upper-cased, semibold 10 px, letter spacing 1.4, `textFaint`.
QLabel *sectionLabel(const QString &text, QWidget *parent);
// A vertical scroll view holding a column padded 24 left and right and 16 above and below,
// which starts with the page title; pieces are added to `column`.
QScrollArea *page(const QString &title, QWidget *parent, QVBoxLayout **column);
// The platform's separator line in the theme's stroke colour.
QWidget *divider(QWidget *parent);

} // namespace SettingsPieces

// A rounded rectangle behind its children: a fill and, optionally, a 1 px border inside the edge.
class SettingsCard : public QWidget {
  public:
    SettingsCard(double radius, QColor fill, QColor stroke, QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    double m_radius;
    QColor m_fill;
    QColor m_stroke;
};

// A heading (upper case, letter spacing 1.5) over a card in `field` with a `stroke` border,
// spacing 7. Rows go into `content()`.
class SettingsSection : public QWidget {
  public:
    SettingsSection(const QString &title, QWidget *parent = nullptr);
    QVBoxLayout *content() const { return m_content; }
    SettingsCard *card() const { return m_card; }

  private:
    SettingsCard *m_card;
    QVBoxLayout *m_content;
};

// Title (13 px, `text`) and an optional detail (11 px, `textDim`, wrapping) on the left, the
// control on the right; padding 14 by 10.
class SettingsRow : public QWidget {
  public:
    SettingsRow(const QString &title, const QString &detail, QWidget *control,
                QWidget *parent = nullptr);
    void setDetail(const QString &detail);
    QString detail() const;

  private:
    QLabel *m_detail;
};

// A small switch tinted with the accent colour.
class SettingsSwitch : public QAbstractButton {
  public:
    explicit SettingsSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
};

// Title (13 px semibold) and a note (11.5 px, wrapping) beside a switch; padding 14 all round,
// on `field` when boxed.
class ToggleRow : public QWidget {
  public:
    ToggleRow(const QString &title, const QString &note, bool boxed, QWidget *parent = nullptr);
    SettingsSwitch *toggle() const { return m_switch; }

  private:
    SettingsSwitch *m_switch;
};

// Options side by side on a light capsule; the selected one is filled. A click picks its value
// (`picked`); a value that no option has selects none. Never stretched.
class SegmentedChoice : public QWidget {
    Q_OBJECT
  public:
    using Option = QPair<QVariant, QString>;
    SegmentedChoice(QList<Option> options, bool mono, QWidget *parent = nullptr);

    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);
    // The segment's rectangle (tests click it).
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;

  signals:
    void picked(const QVariant &value);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    QFont font() const;
    QList<Option> m_options;
    QList<int> m_widths;
    bool m_mono;
    QVariant m_value;
};
