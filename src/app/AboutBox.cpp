/*
 * Builds the About dialog as one fixed-size column: the application icon rendered from an SVG, the
 * name, the version (hidden when the application has none), the rich-text credits with clickable
 * links, and an OK button that accepts. credits() and appIcon() are static, so they can be used
 * without a dialog; the constructor uses both and keeps the credits label and the button for the
 * header's accessors. Label colours are handed to ThemeStore as Theme functions rather than fixed
 * colours.
 */
#include "app/AboutBox.h"

#include "platform/av/AvLibraryInfo.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The icon label's side in logical pixels; appIcon renders it at this size times the device pixel
// ratio.
constexpr int iconSize = 72;
// Wide enough that the credits wrap to three or four lines.
constexpr int textWidth = 340;

// Both the address and the text are HTML-escaped, so neither can break the anchor markup; the
// colour is read from Theme each time the credits are built.
QString link(const QString &url, const QString &text) {
    // In the text's own colour and underlined, not the palette's link colour.
    return u"<a href=\""_s + url.toHtmlEscaped() + u"\" style=\"color: "_s +
           Theme::textDim().name() + u"; text-decoration: underline\">"_s + text.toHtmlEscaped() +
           u"</a>"_s;
}

} // namespace

QString AboutBox::credits() {
    // The licence name the linked library reports is both the link's text and, through licenceUrl,
    // its target.
    const QString licence = AvLibraryInfo::licence();
    return u"lumo-k5 · Based on Framewick, an open video editor, used under the licence of its "
           "makers. Uses "_s +
           link(u"https://ffmpeg.org/"_s, u"FFmpeg"_s) + u", licensed under the "_s +
           link(AvLibraryInfo::licenceUrl(licence), licence) + u"."_s;
}

// The application icon sits beside the icon set's folder, in the build tree's and the source
// tree's resources/ and in the installed share/lumo-k5/.
QPixmap AboutBox::appIcon(int size, qreal ratio) {
    // No icon folder means no icon file either; the empty pixmap leaves the label blank.
    const QString folder = IconSet::folder();
    if (folder.isEmpty())
        return {};
    // The SVG is looked for one level above the icon folder.
    QSvgRenderer svg(QDir(folder).filePath(u"../lumo-k5.svg"_s));
    if (!svg.isValid())
        return {};
    // The pixmap is in device pixels: size 72 at ratio 2 gives 144×144, and setDevicePixelRatio
    // makes it draw as 72 logical pixels. It is filled transparent first so the SVG's empty areas
    // show the dialog's background.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    svg.render(&p);
    // The painter must end before the pixmap is changed and returned.
    p.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

AboutBox::AboutBox(QWidget *parent) : QDialog(parent) {
    setWindowTitle(u"About lumo-k5"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 18);
    column->setSpacing(0);

    auto *icon = new QLabel(this);
    icon->setObjectName(u"aboutIcon"_s);
    // The ratio is the one the dialog has at construction.
    icon->setPixmap(appIcon(iconSize, devicePixelRatioF()));
    icon->setFixedSize(iconSize, iconSize);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    auto *name = new QLabel(u"lumo-k5"_s, this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(Theme::semibold(20));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(4);

    auto *version = new QLabel(u"Version "_s + QApplication::applicationVersion(), this);
    version->setObjectName(u"aboutVersion"_s);
    version->setTextFormat(Qt::PlainText);
    version->setFont(Theme::font(12.5));
    ThemeStore::setColor(version, QPalette::WindowText, &Theme::textFaint);
    // Without a version the label is hidden, rather than showing a bare "Version ".
    version->setVisible(!QApplication::applicationVersion().isEmpty());
    column->addWidget(version, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    m_credits = new QLabel(credits(), this);
    m_credits->setObjectName(u"aboutCredits"_s);
    // Rich text is forced because credits() returns HTML.
    m_credits->setTextFormat(Qt::RichText);
    m_credits->setWordWrap(true);
    m_credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_credits->setFixedWidth(textWidth);
    m_credits->setFont(Theme::font(12.5));
    ThemeStore::setColor(m_credits, QPalette::WindowText, &Theme::textDim);
    // Together with setOpenExternalLinks, a click on a link opens it with the desktop's handler.
    m_credits->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_credits->setOpenExternalLinks(true);
    column->addWidget(m_credits, 0, Qt::AlignHCenter);
    column->addSpacing(22);

    // A plain button: no style's check-mark icon.
    m_ok = new QPushButton(u"OK"_s, this);
    m_ok->setIcon(QIcon());
    m_ok->setDefault(true);
    m_ok->setMinimumWidth(88);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized; the fixed credits width plus the
    // margins sets its width.
    column->setSizeConstraint(QLayout::SetFixedSize);
}
