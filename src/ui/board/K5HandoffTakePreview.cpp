/*
 * Opens a self-deleting, window-modal dialog that previews one packaged take and, when the shot
 * has another packaged take, plays both through a single K5TakePlayer. The comparison take is the
 * first entry in shotTakes whose id differs from the given take's. Without one, the player gets no
 * second URL, a plain caption for the first picture and an empty second caption. The dialog is
 * shown before it is returned.
 */
#include "ui/board/K5HandoffTakePreview.h"

#include "ui/board/K5TakePlayer.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace K5HandoffTakePreview {

QDialog *open(const K5PortableArchive::Take &take, const QList<K5PortableArchive::Take> &shotTakes,
              QWidget *window) {
    // `!other` stops later matches from overwriting the first one, and entries that share the
    // take's id are skipped, including duplicates of it.
    std::optional<K5PortableArchive::Take> other;
    for (const K5PortableArchive::Take &each : shotTakes)
        if (each.id != take.id && !other)
            other = each;
    auto *sheet = new QDialog(window);
    sheet->setObjectName(u"handoffTakePreview"_s);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(take.label);
    auto *column = new QVBoxLayout(sheet);
    auto *head = new QHBoxLayout;
    head->addWidget(plainLabel(take.label, Theme::font(13), Theme::text()), 1);
    auto *close = new QPushButton(u"关闭"_s, sheet);
    // With autoDefault off, Return does not trigger close; Escape still rejects through QDialog's
    // own handling.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
    head->addWidget(close);
    column->addLayout(head);
    // Side by side, each picture names its take.
    const QString packaged = u"随包本地原片"_s;
    auto *player = new K5TakePlayer(QUrl::fromLocalFile(take.path),
                                    other ? std::optional<QUrl>(QUrl::fromLocalFile(other->path))
                                          : std::nullopt,
                                    other ? packaged + u" · "_s + take.label : packaged,
                                    other ? packaged + u" · "_s + other->label : QString(), sheet);
    player->setObjectName(u"handoffTakePlayer"_s);
    column->addWidget(player, 1);
    // Two takes side by side need the room of two pictures.
    sheet->resize(other ? 900 : 530, 360);
    sheet->show();
    return sheet;
}

} // namespace K5HandoffTakePreview
