// What the inspector shows for a project and a selection: its face, header icon and title,
// the header's buttons and the sections in order with the clips each is handed. A pure
// function of its inputs, made afresh on every evaluation; the view reconciles its sections
// with it by title.
#pragma once

#include "model/Project.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

enum class InspectorFace { clips, captions, project };

enum class InspectorSectionKind {
    text,
    outline,
    shadow,
    solid,
    playback,
    transform,
    titlePosition,
    transitions,
    videoFade,
    audioFade,
    color,
    hueSaturation,
    levels,
    mask,
    greenScreen,
    dropShadow,
    voiceIsolation,
    caption,
    style,
    frame,
    frameRate,
    dynamicRange,
};

struct PlannedSection {
    InspectorSectionKind kind;
    QString title;
    QList<QUuid> clips; // the clips the section is handed, in project order
    friend bool operator==(const PlannedSection &, const PlannedSection &) = default;
};

// The selected clips and the lists derived from them, in project order.
struct InspectorSelection {
    QList<Clip> selected;
    QList<Clip> visual;        // not audio
    QList<Clip> audio;         // audio
    QList<Clip> timed;         // video or audio that is not a freeze frame
    QList<Clip> transformable; // visual clips of kind video, image or solid
    std::optional<Clip> lead;  // the first visual clip, else the first clip
    int linkGroups = 0;        // distinct values of linkID ?? id

    static InspectorSelection of(const Project &project, const IDSet &selection);
    static int countLinkGroups(const QList<Clip> &clips);
    bool allVisualTransformable() const { return visual.size() == transformable.size(); }
};

struct InspectorPlan {
    InspectorFace face = InspectorFace::project;
    QString symbol;         // an icon-set name; empty when the drawn solid icon shows
    bool solidIcon = false; // every selected clip is a solid
    QString title;
    InspectorSelection clips;
    QList<PlannedSection> sections;

    // The header's add-effect button and what it is built from; the properties menu shows
    // whenever a clip is selected.
    bool addEffect = false;
    QList<Clip> effectVisual;
    QList<Clip> effectAudio;
    bool propertiesMenu = false;

    // The Playback section's mark.
    bool speedChanged = false;
    bool gainChanged = false;
    bool hasRamp = false;
    bool playbackMarked() const { return speedChanged || gainChanged || hasRamp; }

    static InspectorPlan make(const Project &project, const IDSet &selection,
                              const QSet<QString> &captionSelection, bool captionsFocused);
    static bool captionsShown(const Project &project, const QSet<QString> &captionSelection,
                              bool captionsFocused);
    // Whether a section starts collapsed when nothing Boolean is stored under its key.
    static bool startsCollapsed(const QString &title);
    static QString collapseKey(const QString &title);

    QStringList titles() const;
    const PlannedSection *section(const QString &title) const;
};
