// The timeline's toolbar: the select and cut tools, Split and Delete, the in/out readout, and
// the switches (filmstrip, snapping, sticky edges, skimming, audio scrubbing) with Zoom to
// Fit. Built from three small button kinds; everything shown is read from the tab's model
// when it publishes, and every click calls one model property or operation. It binds no
// keys: the keys its help texts name belong to the editor's key commands, and are read from
// the shortcut store (shown the Linux way) whenever its bindings change.
//
// Main thread only.
#pragma once

#include "ui/kit/DurationLabel.h"
#include "ui/kit/ShortcutAction.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class EditorModel;
class IconButton;
class MotionValue;
class QLabel;

// A help text naming its keys as the shortcut store shows them: "Split at Playhead (Ctrl+K)",
// "Select (V or A)"; with no keys, the title alone. `more` follows after a colon.
QString keyHelp(const QString &title, const QList<KeyCombo> &keys, const QString &more = {});
// The keys a help text names for `action`: its defaults at `picked` that are still bound,
// else the first combination bound now, else none.
QList<KeyCombo> namedKeys(ShortcutAction action, std::initializer_list<int> picked = {0});

// The three button kinds: a tool key (a glyph in a 30 × 24 key), a toggle chip and a text
// action. Each shows its help as a tooltip and tints under the pointer.
class TimelineButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Style { toolKey, toggleChip, textAction };
    TimelineButton(Style style, const QString &titleOrSymbol, const QString &help,
                   std::function<void()> action, QWidget *parent = nullptr);
    Style style() const { return m_style; }
    bool isOn() const { return m_on; }
    void setOn(bool on);
    void setHelp(const QString &help);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    Style m_style;
    QString m_title;
    bool m_on = false;
    MotionValue *m_hover;
};

// The in and out points with the range's length and a clear button.
class RangeReadout : public QWidget {
    Q_OBJECT
  public:
    explicit RangeReadout(EditorModel &model, QWidget *parent = nullptr);
    void refresh();
    void refreshHelp();
    QAbstractButton *inButton() const { return m_in; }
    QAbstractButton *outButton() const { return m_out; }
    QAbstractButton *clearButton() const { return m_clear; }
    QString durationText() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    EditorModel &m_model;
    QAbstractButton *m_in;
    QAbstractButton *m_out;
    QLabel *m_length;
    QAbstractButton *m_clear;
};

class TimelineToolbar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int barHeight = 44;
    explicit TimelineToolbar(EditorModel &model, QWidget *parent = nullptr);

    TimelineButton *selectTool() const { return m_select; }
    TimelineButton *cutTool() const { return m_cut; }
    TimelineButton *splitButton() const { return m_split; }
    TimelineButton *deleteButton() const { return m_delete; }
    RangeReadout *readout() const { return m_readout; }
    QList<TimelineButton *> chips() const { return m_chips; }
    IconButton *zoomToFit() const { return m_fit; }
    void refresh();
    // Help texts again, naming the keys bound now.
    void refreshHelp();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    EditorModel &m_model;
    TimelineButton *m_select;
    TimelineButton *m_cut;
    TimelineButton *m_split;
    TimelineButton *m_delete;
    RangeReadout *m_readout;
    QWidget *m_readoutSlot;
    QList<TimelineButton *> m_chips;
    IconButton *m_fit;
};
