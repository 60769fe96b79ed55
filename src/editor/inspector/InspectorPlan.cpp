/*
 * Turns a project and a set of selected clip ids into the inspector's plan: its face, header icon,
 * title and buttons, and the ordered sections with the clip ids each receives.
 * InspectorSelection::of sorts the selected clips, in project order, into visual, audio, timed and
 * transformable lists. InspectorPlan::make reads those lists to pick the face and header, then
 * addClipSections appends sections in a fixed order. Clips take precedence over captions, and
 * captions over the project face. The remaining methods look sections up by title, and the title
 * also keys each section's collapsed state.
 */
#include "editor/inspector/InspectorPlan.h"

#include <algorithm>
#include <cmath>

using Kind = InspectorSectionKind;

namespace {

// Ids keep the list's own order, which is project order for every list built by
// InspectorSelection::of.
QList<QUuid> idsOf(const QList<Clip> &clips) {
    QList<QUuid> out;
    out.reserve(clips.size());
    for (const Clip &c : clips)
        out.append(c.id);
    return out;
}

template <class Pred> bool anyOf(const QList<Clip> &clips, Pred pred) {
    return std::any_of(clips.begin(), clips.end(), pred);
}

QString kindSymbol(ClipKind kind) {
    switch (kind) {
    case ClipKind::video:
        return QStringLiteral("film");
    case ClipKind::audio:
        return QStringLiteral("waveform");
    case ClipKind::image:
        return QStringLiteral("photo");
    case ClipKind::solid:
        return QStringLiteral("square.fill");
    case ClipKind::text:
        return QStringLiteral("textformat");
    }
    // Reached only for a value outside the listed kinds, which then gets the video icon.
    return QStringLiteral("film");
}

// The order of these checks is the display order. Text, Outline and Shadow appear only for a
// single text clip, and Solid only for a single solid: with two text clips selected, none of the
// three appears.
void addClipSections(InspectorPlan &plan) {
    const InspectorSelection &s = plan.clips;
    auto add = [&](Kind kind, const QString &title, const QList<Clip> &clips) {
        plan.sections.append({kind, title, idsOf(clips)});
    };
    const bool single = s.selected.size() == 1;
    if (single && s.selected[0].kind == ClipKind::text) {
        add(Kind::text, QStringLiteral("Text"), s.selected);
        add(Kind::outline, QStringLiteral("Outline"), s.selected);
        add(Kind::shadow, QStringLiteral("Shadow"), s.selected);
    }
    if (single && s.selected[0].kind == ClipKind::solid)
        add(Kind::solid, QStringLiteral("Solid"), s.selected);
    if (!s.timed.isEmpty() || !s.audio.isEmpty()) {
        add(Kind::playback, QStringLiteral("Playback"), s.selected);
    }
    // Transform goes to the transformable clips alone, so a video plus a text clip gets Transform
    // for the video only. Title position appears only when nothing is transformable and the single
    // visual clip is text. Both sections are titled "Transform" and share one collapse key.
    if (!s.transformable.isEmpty())
        add(Kind::transform, QStringLiteral("Transform"), s.transformable);
    else if (s.visual.size() == 1 && s.visual[0].kind == ClipKind::text)
        add(Kind::titlePosition, QStringLiteral("Transform"), s.visual);
    if (!s.visual.isEmpty()) {
        add(Kind::transitions, QStringLiteral("Transitions"), s.visual);
        // Fade titles name their kind only when both kinds are selected: a video plus an audio
        // clip give "Video fade" and "Audio fade", while a lone video gives "Fade".
        add(Kind::videoFade,
            s.audio.isEmpty() ? QStringLiteral("Fade") : QStringLiteral("Video fade"), s.visual);
    }
    if (!s.audio.isEmpty())
        add(Kind::audioFade,
            s.visual.isEmpty() ? QStringLiteral("Fade") : QStringLiteral("Audio fade"), s.audio);
    QList<Clip> graded;
    for (const Clip &c : s.selected)
        if ((c.kind == ClipKind::video || c.kind == ClipKind::image) && c.grade)
            graded.append(c);
    if (!graded.isEmpty())
        add(Kind::color, QStringLiteral("Color"), graded);
    // Effect sections need every visual clip to be transformable, and each section is handed all
    // visual clips once any one of them carries that effect.
    if (!s.visual.isEmpty() && s.allVisualTransformable()) {
        const QList<Clip> &v = s.visual;
        if (anyOf(v, [](const Clip &c) { return c.hueSaturation.has_value(); }))
            add(Kind::hueSaturation, QStringLiteral("Hue/Saturation"), v);
        if (anyOf(v, [](const Clip &c) { return c.levels.has_value(); }))
            add(Kind::levels, QStringLiteral("Levels"), v);
        if (anyOf(v, [](const Clip &c) { return c.mask.has_value(); }))
            add(Kind::mask, QStringLiteral("Mask"), v);
        if (anyOf(v, [](const Clip &c) { return c.greenScreen.has_value(); }))
            add(Kind::greenScreen, QStringLiteral("Green Screen"), v);
        if (anyOf(v, [](const Clip &c) { return c.dropShadow.has_value(); }))
            add(Kind::dropShadow, QStringLiteral("Drop Shadow"), v);
    }
    if (anyOf(s.audio, [](const Clip &c) { return c.voiceIsolation.has_value(); }))
        add(Kind::voiceIsolation, QStringLiteral("Voice Isolation"), s.audio);
}

} // namespace

// Clips come in project order whatever order the ids have, and ids with no matching clip are
// skipped. An empty selection returns at once with no lead and zero link groups.
InspectorSelection InspectorSelection::of(const Project &project, const IDSet &selection) {
    InspectorSelection s;
    if (selection.isEmpty())
        return s;
    for (const Clip &c : project.clips) {
        if (!selection.contains(c.id))
            continue;
        s.selected.append(c);
        if (c.kind == ClipKind::audio) {
            s.audio.append(c);
        } else {
            s.visual.append(c);
            if (c.canTransform())
                s.transformable.append(c);
        }
        if (c.isTimedMedia())
            s.timed.append(c);
    }
    // A visual lead is preferred, so a linked audio and video pair leads with the video even when
    // the audio comes first in the project.
    if (!s.visual.isEmpty())
        s.lead = s.visual.first();
    else if (!s.selected.isEmpty())
        s.lead = s.selected.first();
    s.linkGroups = countLinkGroups(s.selected);
    return s;
}

// Clips sharing a linkID count once and an unlinked clip counts by its own id: a linked video and
// audio plus a separate image give 2.
int InspectorSelection::countLinkGroups(const QList<Clip> &clips) {
    QSet<QUuid> groups;
    for (const Clip &c : clips)
        groups.insert(c.linkID.value_or(c.id));
    return int(groups.size());
}

bool InspectorPlan::captionsShown(const Project &project, const QSet<QString> &captionSelection,
                                  bool captionsFocused) {
    return project.captions.has_value() && (captionsFocused || !captionSelection.isEmpty());
}

InspectorPlan InspectorPlan::make(const Project &project, const IDSet &selection,
                                  const QSet<QString> &captionSelection, bool captionsFocused) {
    InspectorPlan plan;
    plan.clips = InspectorSelection::of(project, selection);
    const InspectorSelection &s = plan.clips;
    const bool captions = captionsShown(project, captionSelection, captionsFocused);

    if (!s.selected.isEmpty()) {
        plan.face = InspectorFace::clips;
        // When every clip is a solid, symbol stays empty and the drawn solid icon shows instead.
        plan.solidIcon = std::all_of(s.selected.begin(), s.selected.end(),
                                     [](const Clip &c) { return c.kind == ClipKind::solid; });
        if (!plan.solidIcon)
            plan.symbol =
                s.linkGroups > 1 ? QStringLiteral("square.stack") : kindSymbol(s.lead->kind);
        // Lead is set here because selected is non-empty. A linked pair plus an unrelated image
        // reads "2 clips".
        plan.title = s.linkGroups == 1 ? project.displayName(*s.lead)
                                       : QString::number(s.linkGroups) + QStringLiteral(" clips");
        // With a non-transformable visual clip (text), only audio effects are offered, and text
        // clips alone get no button.
        if (!s.visual.isEmpty() && s.allVisualTransformable()) {
            plan.addEffect = true;
            plan.effectVisual = s.visual;
            plan.effectAudio = s.audio;
        } else if (!s.audio.isEmpty()) {
            plan.addEffect = true;
            plan.effectAudio = s.audio;
        }
        plan.propertiesMenu = true;
        // Speed and ramp marks read the first timed clip only, and gain the first audio clip; a
        // speed of 1.0005 counts as unchanged.
        const Clip *firstTimed = s.timed.isEmpty() ? nullptr : &s.timed.first();
        plan.speedChanged = firstTimed && std::abs(firstTimed->speed - 1) > 0.001;
        plan.gainChanged = !s.audio.isEmpty() && std::abs(s.audio.first().gainDB) > 0.001;
        plan.hasRamp = firstTimed && firstTimed->hasSpeedRamp();
        addClipSections(plan);
        return plan;
    }
    if (captions) {
        plan.face = InspectorFace::captions;
        plan.symbol = QStringLiteral("captions.bubble");
        // Captions focused with none selected reads "Captions", one reads "Caption", three read "3
        // captions".
        const auto n = captionSelection.size();
        plan.title = n == 0   ? QStringLiteral("Captions")
                     : n == 1 ? QStringLiteral("Caption")
                              : QString::number(n) + QStringLiteral(" captions");
        plan.sections = {{Kind::caption, QStringLiteral("Caption"), {}},
                         {Kind::style, QStringLiteral("Style"), {}}};
        return plan;
    }
    plan.face = InspectorFace::project;
    plan.symbol = QStringLiteral("rectangle.on.rectangle");
    plan.title = QStringLiteral("Sequence");
    plan.sections = {{Kind::frame, QStringLiteral("Frame"), {}},
                     {Kind::frameRate, QStringLiteral("Frame rate"), {}},
                     {Kind::dynamicRange, QStringLiteral("Dynamic range"), {}}};
    return plan;
}

// Titles decide this, not kinds, so every section titled "Transform" or "Fade" starts collapsed.
bool InspectorPlan::startsCollapsed(const QString &title) {
    static const QSet<QString> collapsed = {
        QStringLiteral("Dynamic range"), QStringLiteral("Transform"), QStringLiteral("Transitions"),
        QStringLiteral("Outline"),       QStringLiteral("Shadow"),    QStringLiteral("Video fade"),
        QStringLiteral("Audio fade"),    QStringLiteral("Fade")};
    return collapsed.contains(title);
}

// Renaming a section's title moves its stored collapsed state to a new key.
QString InspectorPlan::collapseKey(const QString &title) {
    return QStringLiteral("inspector.collapsed.") + title;
}

QStringList InspectorPlan::titles() const {
    QStringList out;
    for (const PlannedSection &s : sections)
        out.append(s.title);
    return out;
}

// Returns the first match; the pointer is into this plan's sections and is valid only while that
// list is unchanged.
const PlannedSection *InspectorPlan::section(const QString &title) const {
    for (const PlannedSection &s : sections)
        if (s.title == title)
            return &s;
    return nullptr;
}
