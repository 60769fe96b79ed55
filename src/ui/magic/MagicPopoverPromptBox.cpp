/*
 * Edits the Magic prompt: a mention field inside a painted rounded box whose height follows the
 * text, a placeholder label over it, and a mention list below. The field reports its "@" query
 * through `onQuery` and its keys through `onKey`. `queryChanged` stores the query, and
 * `refreshList` builds the options for it from the model and shows them. `handleKey` moves the
 * pick, accepts or dismisses it, submits, or steps through earlier prompts. `fitHeight` applies
 * `heightFor` whenever the text or the size changes. `appeared` pre-fills "@selected " and
 * schedules the scripted actions asked for by launch switches.
 */
#include "MagicPopoverPromptBox.h"

#include "MentionFieldEdit.h"
#include "MentionList.h"
#include "editor/EditorModel.h"
#include "platform/TextTrim.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// A rounded fill with a hairline inside its edge, behind the box and the list.
class PromptBackdrop : public QWidget {
  public:
    // The fill is a function called on every paint, so the colour follows the current theme.
    PromptBackdrop(QColor (*fill)(), QWidget *parent) : QWidget(parent), m_fill(fill) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill());
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setPen(QPen(Theme::stroke(), 1));
        p.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the 1 px line lands on whole pixels inside the edge, with the
        // radius reduced to match.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }

  private:
    QColor (*m_fill)();
};

} // namespace

PromptBox::PromptBox(EditorModel &model, const QString &text, const QString &placeholder,
                     QWidget *parent)
    : QWidget(parent), m_model(model), m_placeholderText(placeholder) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Starts at the minimum height until `fitHeight` measures the text. The field and the
    // placeholder are placed inside it by `fitHeight`, not by a layout.
    m_box = new PromptBackdrop(&Theme::field, this);
    m_box->setFixedHeight(minHeight);
    m_placeholder = new QLabel(placeholder, m_box);
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setWordWrap(true);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_placeholder->setFont(Theme::font(12.5));
    // Mouse events pass through the placeholder to the field under it.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    ThemeStore::setColor(m_placeholder, QPalette::WindowText, &Theme::textFaint);
    m_field = new MentionFieldEdit(m_box);
    column->addWidget(m_box);

    m_listFrame = new PromptBackdrop(&Theme::raised, this);
    auto *listLayout = new QVBoxLayout(m_listFrame);
    listLayout->setContentsMargins(3, 3, 3, 3);
    m_list = new MentionList(m_listFrame);
    listLayout->addWidget(m_list);
    m_listFrame->hide();
    column->addWidget(m_listFrame);

    m_field->onQuery = [this](const std::optional<QString> &q) { queryChanged(q); };
    m_field->onKey = [this](MentionField::Key key) { return handleKey(key); };
    m_list->onPick = [this](const MentionOption &o) { pick(o); };
    // Each edit updates the placeholder, refits the height and reports the full text.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        m_placeholder->setVisible(m_field->toPlainText().isEmpty());
        fitHeight();
        emit textEdited(m_field->toPlainText());
    });
    setFocusProxy(m_field);
    // Given only now that the box hears the field: a kept "…@" reopens its list, and the field
    // has the keys, so Escape closes that list rather than the popover.
    m_field->setTextFromOutside(text);
    m_placeholder->setVisible(text.isEmpty());
    // Options depend on the project and the selection, so an open list is rebuilt when either
    // changes; with no query there is nothing to refresh.
    for (auto signal : {&EditorModel::projectChanged, &EditorModel::selectionChanged})
        connect(&model, signal, this, [this] {
            if (m_query)
                refreshList();
        });
}

QString PromptBox::text() const { return m_field->toPlainText(); }

void PromptBox::setText(const QString &text) { m_field->setTextFromOutside(text); }

int PromptBox::heightFor(const QString &text, const QString &placeholder, double width) {
    QTextDocument doc;
    doc.setDefaultFont(Theme::font(12.5));
    doc.setDocumentMargin(0);
    // An empty field is measured by its placeholder, so the box fits that text.
    doc.setPlainText(text.isEmpty() ? placeholder : text + QStringLiteral(" "));
    doc.setTextWidth(std::max(1.0, width - 20));
    // The text width leaves 10 px at each side and the height adds 9 px above and below, matching
    // `fitHeight`. Example: a 40 px text height gives 58, which is clamped up to 66.
    const int measured = int(std::ceil(doc.size().height())) + 18;
    return std::clamp(measured, minHeight, maxHeight);
}

void PromptBox::fitHeight() {
    // Before the layout gives the box a width, the widget's own width is used.
    const int w = m_box->width() > 0 ? m_box->width() : width();
    m_box->setFixedHeight(heightFor(m_field->toPlainText(), m_placeholderText, w));
    m_field->setGeometry(0, 9, m_box->width(), m_box->height() - 18);
    m_placeholder->setGeometry(10, 9, std::max(0, m_box->width() - 20), m_box->height() - 18);
}

void PromptBox::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

QList<MentionOption> PromptBox::currentOptions() const {
    return m_query ? MentionOptions::options(*m_query, m_model) : QList<MentionOption>{};
}

void PromptBox::queryChanged(const std::optional<QString> &query) {
    m_query = query;
    refreshList();
}

void PromptBox::refreshList() {
    const QList<MentionOption> options = currentOptions();
    QStringList ids;
    for (const auto &o : options)
        ids.append(o.id);
    // The pick is reset only when the option ids change, so it survives refreshes that give the
    // same list. It goes to the first enabled option, or 0 if none is enabled.
    if (ids != m_ids) {
        m_ids = ids;
        m_picked = 0;
        for (qsizetype i = 0; i < options.size(); ++i)
            if (options[i].enabled) {
                m_picked = int(i);
                break;
            }
    }
    m_list->show(options, m_picked);
    // 6 px for the frame's 3 px margins. A window that is a pop-up is resized so it grows and
    // shrinks with the list.
    m_listFrame->setFixedHeight(MentionList::heightFor(options.size()) + 6);
    m_listFrame->setVisible(!options.isEmpty());
    if (QWidget *w = window(); w && w->windowFlags() & Qt::Popup)
        w->adjustSize();
}

bool PromptBox::handleKey(MentionField::Key key) {
    using MentionField::Key;
    const QList<MentionOption> options = currentOptions();
    const qsizetype n = options.size();
    // Submit is always taken, even while a list is open.
    if (key == Key::submit) {
        emit submitted();
        return true;
    }
    // With no options, Up and Down go to the history, and any other key is left to the field.
    if (n == 0) {
        if (key == Key::up || key == Key::down)
            return stepHistory(key == Key::up);
        return false;
    }
    switch (key) {
    case Key::up:
    case Key::down: {
        QList<int> enabled;
        for (qsizetype i = 0; i < n; ++i)
            if (options[i].enabled)
                enabled.append(int(i));
        if (enabled.isEmpty())
            return true;
        // Moves through enabled options only and wraps. A pick not found among them counts as the
        // first. Example: enabled [0, 2, 5] with pick 5: Down gives (2 + 1) % 3 = 0, so option 0;
        // Up from 0 gives (0 + 3 − 1) % 3 = 2, so option 5.
        const qsizetype j = std::max<qsizetype>(0, enabled.indexOf(m_picked));
        const qsizetype e = enabled.size();
        m_picked = enabled[key == Key::down ? (j + 1) % e : (j + e - 1) % e];
        m_list->show(options, m_picked);
        return true;
    }
    case Key::accept:
        // Accept with no valid enabled pick closes the query instead of inserting anything.
        if (m_picked < n && options[m_picked].enabled) {
            pick(options[m_picked]);
        } else {
            m_field->dismissQuery();
        }
        return true;
    case Key::escape:
        m_field->dismissQuery();
        return true;
    case Key::submit:
        break;
    }
    return true;
}

void PromptBox::pick(const MentionOption &option) {
    if (!option.enabled)
        return;
    // The second argument is true when the option does not open a further list.
    m_field->insertPick(option.name, !option.opensList);
    m_field->setFocus();
}

// Index 0 is treated as the newest prompt, and larger indexes are older. Example: history [c, b,
// a] with "b" in the field: Up gives "a" and Down gives "c"; Down from "c" empties the field. Up
// at the oldest entry is still taken but changes nothing. Text not found in the history, or Down
// on an empty field, is left to the field.
bool PromptBox::stepHistory(bool older) {
    QStringList history;
    for (const auto &e : m_model.magicHistory())
        history.append(e.text);
    if (history.isEmpty())
        return false;
    // Compared after trimming, so surrounding whitespace in the field does not stop a match.
    const QString current = m_field->toPlainText().trimmed();
    if (current.isEmpty()) {
        if (!older)
            return false;
        setText(history[0]);
        return true;
    }
    const qsizetype i = history.indexOf(current);
    if (i < 0)
        return false;
    if (older) {
        if (i + 1 < history.size())
            setText(history[i + 1]);
    } else {
        setText(i > 0 ? history[i - 1] : QString());
    }
    return true;
}

void PromptBox::appeared(const QStringList &arguments) {
    const QString t = trimmedSpacesAndTabs(text());
    // Only an empty field or a bare "@selected" is replaced: with "@selected " if any project clip
    // is in the selection, otherwise with nothing. The edit is reported so the form keeps the same
    // text.
    if (t.isEmpty() || t == QStringLiteral("@selected")) {
        bool selected = false;
        for (const Clip &c : m_model.project().clips)
            if (m_model.selection().contains(c.id)) {
                selected = true;
                break;
            }
        setText(selected ? QStringLiteral("@selected ") : QString());
        emit textEdited(text());
    }
    if (arguments.contains(QStringLiteral("--magic-esc-test")))
        QTimer::singleShot(600, this, [this] { runEscCheck(); });
    const qsizetype typeAt = arguments.indexOf(QStringLiteral("--magic-type"));
    // The switch is used only when a value follows it.
    if (typeAt >= 0 && typeAt + 1 < arguments.size()) {
        const QString typed = arguments[typeAt + 1];
        // Guarded so nothing is typed if the field is destroyed before the 600 ms delay ends.
        QTimer::singleShot(600, this, [field = QPointer(m_field), typed] {
            if (field)
                field->type(typed);
        });
    }
}

void PromptBox::runEscCheck() {
    // Each step 0.3 s after the one before, on the field found at the first.
    const QPointer<PromptBox> box(this);
    // Types "@", then after 300 ms records whether a query opened and sends Escape straight to the
    // field. After 300 ms more it records whether the query closed, deletes the "@" and types it
    // again; 300 ms later it records whether the query reopened and prints one line to stderr.
    m_field->type(QStringLiteral("@"));
    QTimer::singleShot(300, this, [box] {
        const bool open = box->m_query.has_value();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box->m_field, &escape);
        QTimer::singleShot(300, box, [box, open] {
            const bool closed = !box->m_query.has_value();
            box->m_field->textCursor().deletePreviousChar();
            box->m_field->type(QStringLiteral("@"));
            QTimer::singleShot(300, box, [box, open, closed] {
                const bool reopened = box->m_query.has_value();
                const auto word = [](bool v) { return v ? "true" : "false"; };
                std::fprintf(stderr, "MENTION ESC open=%s closed=%s reopened=%s\n", word(open),
                             word(closed), word(reopened));
                // Flushed so the line is written right away.
                std::fflush(stderr);
            });
        });
    });
}
