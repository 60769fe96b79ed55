// The canvas's context menus, built afresh for each request: the caption lane's, a clip's,
// and a lane's (track rows, new-track zones, divider, ruler). Every item calls one model
// operation; enabled and checked states are computed here and never revalidated.
#include "editor/EditorModel.h"
#include "ui/kit/ActionItem.h"
#include "ui/timeline/TimelineCanvas.h"

#include <QMenu>

#include <cmath>

namespace {

// Makes an ActionItem from the title, enabled and checked states and the callback, with the menu
// as its last argument, adds it to the menu and returns it.
ActionItem *addItem(QMenu *menu, const QString &title, bool enabled, std::function<void()> run,
                    bool checked = false) {
    auto *item = new ActionItem(title, enabled, checked, std::move(run), menu);
    menu->addAction(item);
    return item;
}

// Qt parenting puts the submenu in the parent's ownership. Adding it to the parent makes it show
// there as an item under the title.
QMenu *submenu(QMenu *parent, const QString &title) {
    auto *menu = new QMenu(title, parent);
    parent->addMenu(menu);
    return menu;
}

// Builds a submenu for clip c's incoming transition. "None" is checked when c has no transitionIn,
// and a kind is checked when it is c's current kind. "Transition Out" passes the following clip,
// so it too edits a transitionIn.
void transitionMenu(QMenu *parent, const QString &name, const Clip &c, EditorModel *model) {
    QMenu *menu = submenu(parent, name);
    const QUuid id = c.id;
    addItem(
        menu, QStringLiteral("None"), true, [model, id] { model->setTransition(id, std::nullopt); },
        !c.transitionIn);
    menu->addSeparator();
    // Switching kind keeps the current length. A 1.2 s transition changed to another kind stays
    // 1.2 s, and a clip with none gets 0.5 s.
    const double duration = c.transitionIn ? c.transitionIn->duration : 0.5;
    for (const TransitionKind kind : allTransitionKinds) {
        addItem(
            menu, title(kind), true,
            [model, id, kind, duration] {
                model->setTransition(id, Transition{kind, duration});
            },
            c.transitionIn && c.transitionIn->kind == kind);
    }
}

} // namespace

// Tries the caption lane first, then a clip under the point, then the lane, and returns the first
// menu that applies. Callbacks capture the model pointer and copied values such as ids, the block
// and the time, and never the canvas.
std::unique_ptr<QMenu> TimelineCanvas::contextMenu(QPointF p) {
    auto menu = std::make_unique<QMenu>();
    EditorModel *model = &m_model;
    const TimelineViewport v = viewport();
    const Project &project = m_model.project();

    // Caption lane.
    if (m_layout.captionY && p.y() >= TimelineLayout::rulerHeight) {
        // The caption lane is half-open in content coordinates. With captionY 100, content y 100
        // is in the lane and 130 is already past it.
        const double c = v.contentY(p.y());
        if (*m_layout.captionY <= c && c < *m_layout.captionY + TimelineLayout::captionLaneHeight) {
            if (const auto b = captionBlock(p)) {
                // Right-clicking an unselected block makes it the only selected one. A block
                // already in the selection keeps the whole selection, so Delete acts on all of it
                // and the label becomes plural from two up.
                if (!m_model.captionSelection().contains(b->id()))
                    m_model.selectCaptions({b->id()});
                const CaptionBlock block = *b;
                addItem(menu.get(), QStringLiteral("Edit Caption"), true, [model, block] {
                    // Seeks to the block's middle before asking for the edit: a block from 4 s to
                    // 6 s puts the playhead at 5 s.
                    model->seek((block.start + block.end) * 0.5);
                    model->setCaptionEditRequest(block.id());
                });
                addItem(menu.get(),
                        m_model.captionSelection().size() < 2 ? QStringLiteral("Delete Caption")
                                                              : QStringLiteral("Delete Captions"),
                        true, [model] { model->deleteSelectedCaptions(); });
                // Acts on the right-clicked block's own clip only, not on the caption selection.
                addItem(menu.get(), QStringLiteral("Remove Captions from Clip"), true,
                        [model, clip = block.clipID] { model->removeCaptions(IDSet{clip}); });
                menu->addSeparator();
            }
            const bool hidden = project.captions && project.captions->hidden;
            addItem(menu.get(),
                    hidden ? QStringLiteral("Show Captions") : QStringLiteral("Hide Captions"),
                    true, [model, hidden] { model->setCaptionsHidden(!hidden); });
            addItem(menu.get(), QStringLiteral("Delete Caption Track"), true,
                    [model] { model->deleteCaptionTrack(); });
            // The caption lane's menu ends here, so it never offers the track items below.
            return menu;
        }
    }

    // A clip (a transition edge gives its incoming clip).
    if (const auto found = p.y() >= TimelineLayout::rulerHeight ? hit(p) : std::nullopt) {
        const Clip k = found->clip;
        // An unselected clip replaces the selection with itself and its linked clips. A clip that
        // is already selected keeps the current selection.
        if (!m_model.selection().contains(k.id))
            m_model.setSelection(project.withLinkedClips({k.id}));
        const double t = m_model.playhead();
        const IDSet selection = m_model.selection();
        // Enabled only strictly inside the clip: for a clip from 2 s to 5 s, a playhead at 2 s or
        // at 5 s disables it.
        addItem(menu.get(), QStringLiteral("Split at Playhead"), k.start < t && t < k.end(),
                [model] { model->splitAtPlayhead(); });
        addItem(menu.get(), QStringLiteral("Detach Audio"), m_model.canDetachAudio(),
                [model] { model->detachAudio(); });
        addItem(menu.get(), QStringLiteral("Reveal in Media"),
                k.assetID && project.findAsset(k.assetID),
                [model, id = k.id] { model->revealInMedia(id); });
        if (isAudioVisual(k.kind)) {
            addItem(menu.get(), QStringLiteral("Freeze Frame at Playhead"),
                    k.kind == ClipKind::video && k.start <= t && t < k.end() && !k.isFrozen(),
                    [model] { model->insertFreezeFrame(2); });
            addItem(menu.get(),
                    k.playsReversed() ? QStringLiteral("Play Forwards") : QStringLiteral("Reverse"),
                    !k.isFrozen(), [model] { model->toggleReverse(); });
        }
        if (k.isTimedMedia()) {
            QMenu *speed = submenu(menu.get(), QStringLiteral("Speed"));
            // A percentage is checked when the clip's speed is within half a percent of it. A
            // speed of 0.498 gives 49.8, which checks 50%.
            for (const int pct : {25, 50, 100, 200, 400, 800, 1600, 3000})
                addItem(
                    speed, QString::number(pct) + QLatin1Char('%'), true,
                    [model, pct] { model->setSpeed(pct / 100.0); },
                    std::abs(k.speed * 100 - pct) < 0.5);
        }
        // Audio clips get no transition items. "Transition In" appears only when some clip comes
        // before this one, and "Transition Out" only when one comes after.
        if (k.kind != ClipKind::audio) {
            if (project.clipBefore(k))
                transitionMenu(menu.get(), QStringLiteral("Transition In"), k, model);
            if (const auto n = project.clipAfter(k))
                transitionMenu(menu.get(), QStringLiteral("Transition Out"), *n, model);
        }
        if (k.kind == ClipKind::audio)
            addItem(menu.get(), QStringLiteral("Even Out Levels"), true,
                    [model] { model->evenOutAudioLevels(); });
        // Caption items appear only when the selection holds audio. "Remove" is offered if any
        // selected clip has captions, otherwise "Add", which may still be disabled.
        if (!project.audioClipIDs(selection).isEmpty()) {
            if (m_model.hasCaptions(selection))
                addItem(menu.get(), QStringLiteral("Remove Captions"), true,
                        [model] { model->removeCaptions(); });
            else
                addItem(menu.get(), QStringLiteral("Add Captions"), m_model.canAddCaptions(),
                        [model] { model->captionClips(std::nullopt); });
        }
        if (k.fadeIn > 0 || k.fadeOut > 0) {
            // Only clips on unlocked tracks, as every other command here.
            addItem(menu.get(), QStringLiteral("Remove Fades"), true, [model] {
                // The ids are read when the item is chosen, not when the menu is built. Only clips
                // with a non-zero fade in or out are replaced, and the rest are left as they are.
                const IDSet ids = model->project().unlockedClipIDs(model->selection());
                model->commitEdit([&](Project &pr) {
                    for (qsizetype i = 0; i < pr.clips.size(); ++i) {
                        const Clip &c = pr.clips[i];
                        if (ids.contains(c.id) && (c.fadeIn != 0 || c.fadeOut != 0)) {
                            Clip e = c;
                            e.fadeIn = 0;
                            e.fadeOut = 0;
                            pr.clips.replace(i, e);
                        }
                    }
                });
            });
        }
        menu->addSeparator();
        // Linked clips share a linkID, so a video clip and its linked audio count once in keys.
        // pictures counts the non-audio clips: two linked video and audio pairs give n 2 and
        // pictures 2, so both labels read "to 2 Clips".
        QSet<QUuid> keys;
        int pictures = 0;
        for (const Clip &c : project.clips) {
            if (!selection.contains(c.id))
                continue;
            keys.insert(c.linkID.value_or(c.id));
            if (c.kind != ClipKind::audio)
                ++pictures;
        }
        const auto n = int(keys.size());
        addItem(menu.get(), QStringLiteral("Copy Properties"), m_model.canCopyProperties(),
                [model] { model->copyProperties(); });
        addItem(menu.get(),
                n < 2 ? QStringLiteral("Paste Properties")
                      : QStringLiteral("Paste Properties to %1 Clips").arg(n),
                m_model.canPasteProperties(), [model] { model->pasteProperties(); });
        if (k.kind != ClipKind::audio) {
            addItem(menu.get(), QStringLiteral("Copy Grade"), m_model.canCopyGrade(),
                    [model] { model->copyGrade(); });
            addItem(menu.get(),
                    pictures < 2 ? QStringLiteral("Paste Grade")
                                 : QStringLiteral("Paste Grade to %1 Clips").arg(pictures),
                    m_model.canPasteGrade(), [model] { model->pasteGrade(); });
        }
        // Offered only for video clips whose asset is found. It is disabled when the sequence
        // already matches that asset.
        if (k.kind == ClipKind::video && k.assetID) {
            if (const auto asset = project.asset(k.assetID)) {
                menu->addSeparator();
                addItem(menu.get(), QStringLiteral("Match Sequence to Clip"),
                        !m_model.sequenceMatches(*asset),
                        [model, a = *asset] { model->matchSequence(a); });
            }
        }
        menu->addSeparator();
        // Both items make the same call. The flag picks a plain delete or a ripple delete.
        addItem(menu.get(), QStringLiteral("Delete"), true,
                [model] { model->deleteSelectedClips(false); });
        addItem(menu.get(), QStringLiteral("Ripple Delete"), true,
                [model] { model->deleteSelectedClips(true); });
        return menu;
    }

    // A lane.
    const TimelineLane l = lane(p.y());
    // A row means a track lane below the ruler that has a track. Zones, the divider and the ruler
    // fall through to the track items only.
    const bool row =
        p.y() >= TimelineLayout::rulerHeight && l.kind == TimelineLane::Kind::track && l.track;
    // Gap items are offered only on unlocked rows. "Delete Gap" is enabled only when the project
    // finds a gap on that track at the time under the pointer.
    if (row && !project.isTrackLocked(l.track->id)) {
        const QUuid track = l.track->id;
        const double at = v.time(p.x());
        addItem(menu.get(), QStringLiteral("Delete Gap"), project.gap(track, at).has_value(),
                [model, track, at] { model->deleteGap(track, at); });
        addItem(menu.get(), QStringLiteral("Close All Gaps on Track"), true,
                [model, track] { model->closeGaps(QList<QUuid>{track}); });
        menu->addSeparator();
    }
    addItem(menu.get(), QStringLiteral("Add Video Track"), true,
            [model] { model->addTrack(TrackKind::video); });
    addItem(menu.get(), QStringLiteral("Add Audio Track"), true,
            [model] { model->addTrack(TrackKind::audio); });
    // "Delete Track" appears only when the row's kind has more than one track, so each kind always
    // keeps at least one.
    if (row && project.tracks(l.track->kind).size() > 1) {
        menu->addSeparator();
        addItem(menu.get(), QStringLiteral("Delete Track"), true,
                [model, track = l.track->id] { model->deleteTrack(track); });
    }
    return menu;
}
