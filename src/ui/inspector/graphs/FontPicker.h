// The font picker: a field showing the chosen family ("System" for the empty name) that opens
// a searchable list of the installed families, each row set in its own face. A pick calls
// onPick once and closes the list. The families are read once per process. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;
class MotionValue;

// The empty name, then the font database's families in its order; read once and kept.
const QStringList &fontCatalogue();

class FontList : public QWidget {
    Q_OBJECT

  public:
    FontList(const QString &selection, std::function<void(const QString &)> onPick,
             QWidget *parent = nullptr);
    // Only for tests: the list of another catalogue.
    void setCatalogue(const QStringList &catalogue);

    QLineEdit *search() const { return m_search; }
    QListView *list() const { return m_list; }
    QLabel *empty() const { return m_empty; }
    QStringList shownFamilies() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void refill();

    QString m_selection;
    std::function<void(const QString &)> m_onPick;
    QStringList m_catalogue;
    QLineEdit *m_search;
    QListView *m_list;
    QStandardItemModel *m_model;
    QLabel *m_empty;
};

class FontPicker : public QAbstractButton {
    Q_OBJECT

  public:
    explicit FontPicker(QWidget *parent = nullptr);
    void setSelection(const QString &family);
    QString selection() const { return m_selection; }
    // The open list, while shown.
    FontList *popup() const { return m_popup; }

    std::function<void(const QString &)> onPick;

    QSize sizeHint() const override { return {200, 28}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void open();

    QString m_selection;
    FontList *m_popup = nullptr;
    MotionValue *m_hover;
};
