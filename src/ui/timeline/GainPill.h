// A track's level in decibels as a small pill: a horizontal drag changes it by 0.15 dB a
// point in 0.1 dB steps, a click opens a field to type a value. It only reports values
// (changed, then ended); the track header turns them into one undoable edit.
//
// Main thread only.
#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;

class GainPill : public QWidget {
    Q_OBJECT
  public:
    static constexpr int pillWidth = 46;
    static constexpr int pillHeight = 22;

    explicit GainPill(double db, QWidget *parent = nullptr);

    double db() const { return m_db; }
    void setDB(double db);
    bool isEditing() const { return m_field != nullptr; }
    bool isDragging() const { return m_startDB.has_value(); }
    QLineEdit *field() const { return m_field; }
    QSize sizeHint() const override { return {pillWidth, pillHeight}; }

    // The face's text: the level's label without " dB" ("−∞", "+3.5", "0.0", "−12.0").
    static QString faceText(double db);
    // A typed level: "," reads as ".", U+2212 as "-", other characters are dropped; what is
    // left must be a whole decimal number. Clamped to −60…+12 dB in tenths.
    static std::optional<double> parse(const QString &text);
    // The level a drag of dx points gives from `startDB`.
    static double dragged(double startDB, double dx);

    // Closes the field: with commit, a typed number is reported; Escape closes without.
    void finishEditing(bool commit);

  signals:
    void changed(double db);
    void ended();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void openField();

    double m_db = 0;
    bool m_hovering = false;
    std::optional<double> m_startDB;
    std::optional<double> m_pressX;
    bool m_moved = false;
    QLineEdit *m_field = nullptr;
};
