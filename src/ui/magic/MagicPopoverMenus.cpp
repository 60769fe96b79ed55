/*
 * Builds the two menus of the prompt form's header buttons and the button that opens them. The
 * idea menus come from fixed tables chosen by whether the timeline has an edit. Each idea is a
 * menu action that hands its full prompt to the caller's `use`. The history menu puts
 * custom-painted rows into a fixed-height scroll area inside the menu. Each row shows the prompt
 * shortened by `displayText`, counted in grapheme clusters, plus a badge for the tab it came from.
 * `MenuIconButton` builds a new `QMenu` on each click through its fill callback, runs it modally,
 * and can also open it by itself some time after it is shown.
 */
#include "MagicPopoverMenus.h"

#include "ui/kit/ActionItem.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace MagicPopoverMenus {

namespace {

IdeaSection ideaSection(const char *title, std::initializer_list<Idea> ideas) {
    return {QString::fromLatin1(title), QList<Idea>(ideas)};
}

// Lengths in user-perceived characters.
qsizetype graphemes(const QString &s) {
    // Each `toNextBoundary` moves to the next grapheme boundary after the start and returns a
    // position greater than 0. The loop ends when no boundary is left. For "e" plus a combining
    // accent plus "x", n is 2.
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0;
    while (f.toNextBoundary() > 0)
        ++n;
    return n;
}

// Stops early when the string has fewer than n graphemes, so the whole string comes back; n = 0
// gives an empty string. Cutting by `left(end)` never splits a cluster.
QString firstGraphemes(const QString &s, qsizetype n) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype end = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype next = f.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return s.left(end);
}

// Up to 34 graphemes per history line, a fixed 330 px row and list width, and 8 rows visible
// before the list scrolls.
constexpr qsizetype lineLimit = 34;
constexpr int listWidth = 330;
constexpr int rowsShown = 8;

class HistoryRow : public QWidget {
  public:
    HistoryRow(const MagicHistory::Entry &entry, std::function<void(const QString &)> pick,
               QWidget *parent)
        : QWidget(parent), m_entry(entry), m_pick(std::move(pick)) {
        m_shown = displayText(entry.text);
        const QFontMetricsF fm(font());
        // `displayText` gives one or two lines, so a row is one or two font heights plus 8 px.
        // Example: a 16 px font and two lines give 40 px.
        const qsizetype lines =
            std::max<qsizetype>(1, m_shown.split(u'\n', Qt::SkipEmptyParts).size());
        setFixedSize(listWidth, int(std::ceil(fm.height() * double(lines))) + 8);
        // Escaped so the full prompt shows literally even if the tooltip would read it as rich
        // text.
        setToolTip(entry.text.toHtmlEscaped());
        // Hover events make the row repaint on enter and leave, so `underMouse()` switches the
        // highlight.
        setAttribute(Qt::WA_Hover);
    }
    QString shown() const { return m_shown; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool lit = underMouse();
        if (lit) {
            p.setPen(Qt::NoPen);
            p.setBrush(palette().color(QPalette::Highlight));
            p.drawRoundedRect(QRectF(rect()).adjusted(5, 1, -5, -1), 4, 4);
        }
        const QString b = badge(m_entry.tab);
        QFont bf = Theme::semibold(11);
        const double w = QFontMetricsF(bf).horizontalAdvance(b);
        // The pill's right edge sits at x 316, 14 px inside the 330 px row. It has 7 px padding
        // each side, is 18 px high, and is centred vertically. Example: a 40 px wide badge gives a
        // pill from x 262 that is 54 wide.
        const QRectF pill(316 - (w + 14), (height() - 18) / 2.0, w + 14, 18);
        QColor pillFill = palette().color(QPalette::WindowText);
        pillFill.setAlphaF(0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(pillFill);
        p.drawRoundedRect(pill, 9, 9);
        const QColor textColor = lit ? palette().color(QPalette::HighlightedText)
                                     : palette().color(QPalette::WindowText);
        p.setFont(bf);
        p.setPen(lit ? textColor : palette().color(QPalette::PlaceholderText));
        p.drawText(pill, Qt::AlignCenter, b);
        p.setFont(font());
        p.setPen(textColor);
        // The text runs from x 14 to 8 px short of the pill, top-aligned with 4 px insets.
        p.drawText(QRectF(14, 4, pill.left() - 22, height() - 8), Qt::AlignLeft | Qt::AlignTop,
                   m_shown);
    }
    // The full, unshortened prompt is passed on, not the shown text.
    void mouseReleaseEvent(QMouseEvent *) override { m_pick(m_entry.text); }

  private:
    MagicHistory::Entry m_entry;
    std::function<void(const QString &)> m_pick;
    QString m_shown;
};

} // namespace

// Two or three sections: "Improve" first only when there is an edit, then "Create" and "Sound"
// always.
QList<IdeaSection> agentIdeaSections(bool hasEdit) {
    QList<IdeaSection> out;
    if (hasEdit)
        out.append(ideaSection(
            "Improve",
            {{u"Tighten it"_s, u"scissors"_s,
              u"Make this shorter so people keep watching: open on the strongest moment, cut the "
              "slow starts and ends of shots, and drop weak or repeated shots."_s},
             {u"Cut to the beat"_s, u"metronome"_s,
              u"Recut this to the beat of the music: cuts on beats, the biggest moments on bar "
              "starts, and end on a bar."_s},
             {u"Smooth it out"_s, u"wind"_s,
              u"Smooth this out: fix jumpy cuts, add a dissolve only where the scene changes, even "
              "out the sound, and fade in and out."_s},
             {u"One look"_s, u"camera.filters"_s,
              u"Give it one consistent look: the same warm film grade on every shot, matched in "
              "brightness so it feels like one film."_s}}));
    out.append(ideaSection(
        "Create",
        {{u"Story"_s, u"book"_s,
          u"Make the best story you can from this footage: a clear beginning, middle and end, the "
          "strongest moments where they land hardest, and shots left to breathe where it "
          "matters."_s},
         {u"Highlight reel"_s, u"sparkles"_s,
          u"Make a 30 to 60 second highlight reel of the best moments, cut to the beat of the "
          "music, opening on the strongest shot and ending on a bar."_s},
         {u"Timelapse"_s, u"timer"_s,
          u"Make a timelapse over the music: speed the footage up, cut out the dead space where "
          "nothing changes, keep the moments where something happens, and end on the strongest "
          "shot."_s},
         {u"Vlog"_s, u"person.wave.2"_s,
          u"Make an engaging vlog, up to 8 minutes: hook in the first few seconds, keep the parts "
          "where someone is talking or something happens, cut pauses, retakes and repeats, and "
          "add short titles to mark each part."_s},
         {u"Vertical reel"_s, u"iphone"_s,
          u"Make a fast, punchy 15 to 30 second vertical video for Reels and TikTok: 1080 by "
          "1920, a hook in the first second, quick cuts on the beat."_s}}));
    out.append(ideaSection(
        "Sound",
        {{u"Find music"_s, u"magnifyingglass"_s,
          u"Find music that suits this video and add it to the timeline. Make sure the music is "
          "royalty free and does not require attribution."_s},
         {u"Music and levels"_s, u"music.note"_s,
          u"Pick the best music in my Media for this edit, cut so the music and pictures land "
          "together, keep voices clear over it, and fade in and out."_s}}));
    return out;
}

// Same layout as the agent sections, with shorter prompts and a different set of ideas.
QList<IdeaSection> localIdeaSections(bool hasEdit) {
    QList<IdeaSection> out;
    if (hasEdit)
        out.append(ideaSection(
            "Improve",
            {{u"Tighten it"_s, u"scissors"_s, u"Make it shorter and faster."_s},
             {u"Cut to the beat"_s, u"metronome"_s, u"Cut it to the beat of the music."_s},
             {u"One look"_s, u"camera.filters"_s, u"Give every shot the Film print look."_s},
             {u"Clean it up"_s, u"sparkles"_s,
              u"Take out repeats and weak shots, and trim long shots."_s}}));
    out.append(ideaSection(
        "Create", {{u"Quick cut"_s, u"wand.and.stars"_s,
                    u"Make a new quick cut of the best moments, to the beat."_s},
                   {u"30-second highlight"_s, u"star"_s,
                    u"Make a fast 30 second highlight cut to the beat."_s},
                   {u"Vertical reel"_s, u"iphone"_s, u"Make a 20 second vertical video, fast."_s},
                   {u"Timelapse"_s, u"timer"_s, u"Speed every shot up 8x, over the music."_s},
                   {u"Slow and calm"_s, u"tortoise"_s, u"Make a calm 60 second cut."_s}}));
    out.append(ideaSection("Sound", {{u"Even out levels"_s, u"slider.horizontal.3"_s,
                                      u"Make all audio clips the same output level."_s}}));
    return out;
}

// Splits on any run of whitespace, so newlines and tabs in the prompt become single spaces. An
// empty or all-space prompt returns an empty string.
QString displayText(const QString &text) {
    const QStringList words =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList lines{QString()};
    // `i` moves on only when a word is placed. Opening the second line leaves it unchanged, so the
    // same word is tried again on the empty line.
    for (qsizetype i = 0; i < words.size();) {
        const QString &word = words[i];
        QString &last = lines.last();
        // A word starting a line is cut to 34 graphemes. A single 40-letter word therefore shows
        // as its first 34 letters, with no ellipsis.
        if (last.isEmpty()) {
            last = firstGraphemes(word, lineLimit);
            ++i;
        } else if (graphemes(last) + 1 + graphemes(word) <= lineLimit) {
            last += u' ' + word;
            ++i;
        } else if (lines.size() == 1) {
            lines.append(QString());
        } else {
            // A full second line is cut to 33 graphemes and trimmed first, so the line stays
            // within 34 graphemes once the ellipsis is added.
            if (graphemes(last) >= lineLimit)
                last = firstGraphemes(last, lineLimit - 1).trimmed();
            last += QStringLiteral("\u2026");
            break;
        }
    }
    return lines.join(u'\n');
}

QString badge(const QString &tab) {
    // Exact, case-sensitive matches on the lowercase tab value.
    if (tab == u"claude")
        return QStringLiteral("Claude");
    if (tab == u"chatgpt")
        return QStringLiteral("ChatGPT");
    if (tab == u"local")
        return QStringLiteral("Local");
    return {};
}

void fillIdeas(QMenu &menu, const QList<IdeaSection> &sections,
               const std::function<void(const QString &)> &use) {
    for (qsizetype s = 0; s < sections.size(); ++s) {
        // Separators go only between sections, never before the first.
        if (s > 0)
            menu.addSeparator();
        menu.addSection(sections[s].title);
        for (const Idea &idea : sections[s].ideas)
            menu.addAction(new ActionItem(
                idea.name, true, false, [use, prompt = idea.prompt] { use(prompt); }, &menu));
    }
}

void fillHistory(QMenu &menu, const QList<MagicHistory::Entry> &entries,
                 const std::function<void(const QString &)> &use) {
    menu.addSection(QStringLiteral("History"));
    // An empty history shows a single item that does nothing when chosen.
    if (entries.isEmpty()) {
        menu.addAction(new ActionItem(
            QStringLiteral("Prompts you send show up here."), false, false, [] {}, &menu));
        return;
    }
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("historyList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A vertical scroll bar appears only with more than 8 entries.
    scroll->setVerticalScrollBarPolicy(entries.size() > rowsShown ? Qt::ScrollBarAsNeeded
                                                                  : Qt::ScrollBarAlwaysOff);
    auto *doc = new QWidget;
    auto *column = new QVBoxLayout(doc);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Guarded, because a row's callback closes the menu before passing on the text and the menu
    // may already be gone.
    const QPointer<QMenu> shut(&menu);
    int shownHeight = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto *row = new HistoryRow(
            entries[i],
            [shut, use](const QString &text) {
                if (shut)
                    shut->close();
                use(text);
            },
            doc);
        row->setObjectName(QStringLiteral("historyRow"));
        column->addWidget(row);
        // Only the first 8 rows count toward the height, so the rest scroll. Example: 10 rows of
        // 40 px give a 320 px list.
        if (i < rowsShown)
            shownHeight += row->height();
    }
    scroll->setWidget(doc);
    scroll->setFixedSize(listWidth, shownHeight);
    auto *action = new QWidgetAction(&menu);
    action->setDefaultWidget(scroll);
    menu.addAction(action);
}

} // namespace MagicPopoverMenus

MenuIconButton::MenuIconButton(const QString &symbol, const QString &tip, Fill fill,
                               QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_fill(std::move(fill)) {
    setToolTip(tip);
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A new menu on the stack for each click. `exec` blocks until it closes, and the menu is
        // destroyed when the lambda returns.
        QMenu menu(this);
        // Turned off so the menu fills its own opaque background.
        menu.setAttribute(Qt::WA_TranslucentBackground, false);
        m_fill(menu);
        // Its top-left corner 12 px below the button's bottom-left corner.
        menu.exec(mapToGlobal(QPoint(0, height() + 12)));
    });
}

void MenuIconButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A darker ink tint while hovered.
    p.setBrush(Theme::ink(m_hovering ? 0.12 : 0.07));
    p.drawEllipse(QRectF(rect()));
    // An 11 px icon centred in the 24 px button: (24 − 11) / 2 = 6.5.
    IconSet::paint(p, QRectF(6.5, 6.5, 11, 11), m_symbol,
                   m_hovering ? Theme::text() : Theme::textDim());
}

void MenuIconButton::showEvent(QShowEvent *event) {
    QAbstractButton::showEvent(event);
    // A negative delay (the default of −1) turns auto-open off; otherwise it happens on every
    // show.
    if (m_openDelayMs < 0)
        return;
    // The timer is tied to the button, so it is dropped if the button is destroyed first. The
    // `isVisible` check skips the click if the button was hidden during the delay.
    QTimer::singleShot(m_openDelayMs, this, [this] {
        if (isVisible())
            click();
    });
}

// Sets the hover flag and repaints.
void MenuIconButton::enterEvent(QEnterEvent *) {
    m_hovering = true;
    update();
}

void MenuIconButton::leaveEvent(QEvent *) {
    m_hovering = false;
    update();
}
