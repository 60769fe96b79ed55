// The sections the inspector frame builds itself: the project's Frame, Frame rate and Dynamic
// range, the headers and menus of Solid and Playback, and Voice Isolation. The other clip and
// caption sections are shells (title, fold) until their builders fill them.
#include "editor/EditorModel.h"
#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/ProjectFormat.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SmallFields.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The 10-point faint, word-wrapped plain-text note shown under the project menus.
QLabel *noteLabel(QWidget *parent) {
    auto *note = new QLabel(parent);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setFont(Theme::font(10));
    ThemeStore::setColor(note, QPalette::WindowText, &Theme::textFaint);
    return note;
}

// Installs the column as content's layout; the section builders later static_cast
// content->layout() to QVBoxLayout, so this must be the layout they find.
QVBoxLayout *contentColumn(QWidget *content) {
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

// Copies the clips that still exist, in the order of ids; missing ids are skipped.
QList<Clip> clipsOf(const Project &project, const QList<QUuid> &ids) {
    QList<Clip> out;
    for (const QUuid &id : ids)
        if (const Clip *c = project.findClip(id))
            out.append(*c);
    return out;
}

} // namespace

// Builds one project section. The content comes first and the section after the switch; the
// default branch serves the dynamic-range kind, whose update alone is wrapped afterwards so its
// dot follows HDR. Each update reads the project directly and ignores the planned section.
InspectorView::Entry InspectorView::projectEntry(const PlannedSection &planned) {
    auto *content = new QWidget;
    auto *column = contentColumn(content);
    Entry entry{planned.kind, nullptr, {}};
    EditorModel *model = &m_model;
    switch (planned.kind) {
    case InspectorSectionKind::frame: {
        auto *menu = new MenuField({}, 28, content);
        menu->setObjectName(QStringLiteral("frameMenu"));
        // The preset list is read when the menu is filled; each action sets the frame size through
        // the model.
        menu->content = [model](QMenu &m) {
            for (const auto &preset : ProjectFormat::framePresets()) {
                QAction *a = m.addAction(preset.title);
                QObject::connect(a, &QAction::triggered, &m, [model, preset] {
                    model->setFrameSize(preset.width, preset.height);
                });
            }
        };
        // Starts from the project's current size; update keeps it in step, and apply sends typed
        // sizes to the model.
        auto *fields =
            new FrameSizeFields(m_model.project().width, m_model.project().height, content);
        fields->setObjectName(QStringLiteral("frameSize"));
        fields->apply = [model](qint64 w, qint64 h) { model->setFrameSize(w, h); };
        column->addWidget(menu);
        column->addWidget(fields);
        entry.update = [this, menu, fields](const PlannedSection &) {
            const Project &p = m_model.project();
            menu->setLabel(ProjectFormat::sizeLabel(p.width, p.height));
            fields->setSize(p.width, p.height);
        };
        break;
    }
    case InspectorSectionKind::frameRate: {
        auto *menu = new MenuField({}, 28, content);
        menu->setObjectName(QStringLiteral("rateMenu"));
        menu->content = [model](QMenu &m) {
            for (double fps : EditorModel::frameRates()) {
                QAction *a = m.addAction(ProjectFormat::frameRateText(fps));
                QObject::connect(a, &QAction::triggered, &m,
                                 [model, fps] { model->setFrameRate(fps); });
            }
        };
        auto *note = noteLabel(content);
        note->setObjectName(QStringLiteral("note"));
        note->setText(ProjectFormat::frameRateNote());
        column->addWidget(menu);
        column->addWidget(note);
        entry.update = [this, menu, note](const PlannedSection &) {
            const Project &p = m_model.project();
            menu->setLabel(ProjectFormat::frameRateText(p.fps));
            // The note shows only when settings are unlocked and no asset is a video, e.g. a
            // project with only audio and stills keeps it.
            const bool anyVideo = std::any_of(p.assets.begin(), p.assets.end(), [](const auto &a) {
                return a.kind == MediaKind::video;
            });
            note->setVisible(!p.settingsLocked && !anyVideo);
        };
        break;
    }
    default: {
        auto *menu = new MenuField({}, 28, content);
        menu->setObjectName(QStringLiteral("rangeMenu"));
        menu->content = [model](QMenu &m) {
            // One entry for SDR and one for HDR; picking the range already set makes no model
            // call.
            for (bool hdr : {false, true}) {
                QAction *a = m.addAction(ProjectFormat::dynamicRangeLabel(hdr));
                QObject::connect(a, &QAction::triggered, &m, [model, hdr] {
                    if (model->project().isHDR() != hdr)
                        model->setHDR(hdr);
                });
            }
        };
        auto *note = noteLabel(content);
        note->setObjectName(QStringLiteral("note"));
        column->addWidget(menu);
        column->addWidget(note);
        entry.update = [this, menu, note](const PlannedSection &) {
            const bool hdr = m_model.project().isHDR();
            menu->setLabel(ProjectFormat::dynamicRangeLabel(hdr));
            note->setText(ProjectFormat::dynamicRangeNote(hdr));
        };
        break;
    }
    }
    // Parented to m_column; startsCollapsed only applies when no Bool is stored for the title.
    entry.section = new InspectorSection(planned.title, content,
                                         InspectorPlan::startsCollapsed(planned.title), m_column);
    // Wraps the update so the dynamic-range section is marked whenever the project is HDR.
    if (planned.kind == InspectorSectionKind::dynamicRange) {
        InspectorSection *s = entry.section;
        const auto update = entry.update;
        entry.update = [this, s, update](const PlannedSection &p) {
            update(p);
            s->setMarked(m_model.project().isHDR());
        };
    }
    return entry;
}

// Builds one clip or caption section. The section is created before the switch because each
// builder reads entry.section, and several kinds hand their content to other InspectorView
// builders; any kind not listed keeps an empty column.
InspectorView::Entry InspectorView::clipEntry(const PlannedSection &planned) {
    auto *content = new QWidget;
    auto *column = contentColumn(content);
    Entry entry{planned.kind, nullptr, {}};
    entry.section = new InspectorSection(planned.title, content,
                                         InspectorPlan::startsCollapsed(planned.title), m_column);
    InspectorSection *section = entry.section;
    EditorModel *model = &m_model;
    switch (planned.kind) {
    case InspectorSectionKind::solid: {
        auto *row = new QWidget(content);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *icon = new RowIconView(RowIcon::symbol(QStringLiteral("paintbrush")), row);
        auto *label = new QLabel(QStringLiteral("Fill"), row);
        label->setFont(Theme::font(11.5));
        label->setFixedWidth(52);
        auto *well = new ColorField(RGBA{}, row);
        well->setObjectName(QStringLiteral("fill"));
        line->addWidget(icon);
        line->addWidget(label);
        // The stretch pushes the colour well to the right end of the row.
        line->addStretch(1);
        line->addWidget(well);
        column->addWidget(row);
        // Shows the first planned clip's colour, and the well's edits go to that one clip's id,
        // not to every planned clip.
        entry.update = [this, section, well, model](const PlannedSection &p) {
            const QList<Clip> clips = clipsOf(m_model.project(), p.clips);
            if (clips.isEmpty())
                return;
            const Clip solid = clips.first();
            well->setColor(solid.color);
            const QUuid id = solid.id;
            well->onChange = [model, id](RGBA c) {
                model->liveEdit(true, [&](Project &pr) {
                    InspectorEdits::updateClips(pr, {id}, [&](Clip &x) { x.color = c; });
                });
            };
            SectionMenu menu;
            menu.copyable = true;
            // Copy takes the first clip under the "Solid" key, however many clips are planned.
            menu.copy = [model, solid] { model->setSectionCopy(QStringLiteral("Solid"), solid); };
            const auto stored = m_model.sectionCopy(QStringLiteral("Solid"));
            // Paste is offered only when a Solid copy is stored and the clip is unlocked, and it
            // takes only the colour from the stored clip.
            if (stored && !m_model.project().unlockedClipIDs({id}).isEmpty())
                menu.paste = [model, id, stored] {
                    model->commitEdit([&](Project &pr) {
                        InspectorEdits::updateClips(
                            pr, {id}, *stored, [](Clip &t, const Clip &s) { t.color = s.color; });
                    });
                };
            section->setMenu(menu);
        };
        break;
    }
    case InspectorSectionKind::playback:
        // Sets the menu and the dot from m_plan rather than the planned section; Reset is offered
        // only when playback is marked and resets the selection's audio clips.
        entry.update = [this, section, model](const PlannedSection &) {
            const InspectorSelection &s = m_plan.clips;
            std::function<void()> reset;
            if (m_plan.playbackMarked()) {
                const IDSet sounds = InspectorEdits::idSet(s.audio);
                reset = [model, sounds] { model->resetPlayback(sounds); };
            }
            section->setMenu(InspectorEdits::playbackMenu(m_model, s.selected, s.timed, s.audio,
                                                          std::move(reset)));
            section->setMarked(m_plan.playbackMarked());
        };
        // playbackRows wraps this update and runs it before refreshing its own rows.
        playbackRows(entry, content);
        break;
    case InspectorSectionKind::voiceIsolation: {
        auto *row = new ParamRow(RowIcon::symbol(QStringLiteral("waveform")),
                                 QStringLiteral("Amount"), content);
        row->setObjectName(QStringLiteral("amount"));
        row->setRange(0, 100);
        row->setFormat([](double v) { return QString::number(std::llround(v)) + u'%'; });
        column->addWidget(row);
        // The opacity effect dims the Amount row to half while isolation is off.
        auto *dim = new QGraphicsOpacityEffect(row);
        dim->setOpacity(1);
        row->setGraphicsEffect(dim);
        // The eye sits in the header as the accessory and toggles isolation; the status gets the
        // model's media and, on each update, the clips' asset ids.
        auto *eye = new CaptionEye(true, {});
        section->setAccessory(eye);
        auto *status = new EnhanceStatus(m_model.media());
        section->setStatus(status);
        // Considers only planned clips that carry voice isolation; the first sets the row, dim and
        // eye, and edits go to all of them.
        entry.update = [this, section, row, dim, eye, status, model](const PlannedSection &p) {
            QList<Clip> vi;
            for (const Clip &c : clipsOf(m_model.project(), p.clips))
                if (c.voiceIsolation)
                    vi.append(c);
            if (vi.isEmpty())
                return;
            const VoiceIsolation first = *vi.first().voiceIsolation;
            const IDSet targets = InspectorEdits::idSet(vi);
            // Each asset id once, from the clips that have one.
            QSet<QUuid> files;
            for (const Clip &c : vi)
                if (c.assetID)
                    files.insert(*c.assetID);
            status->setFiles(files);
            row->setValue(first.amount);
            dim->setOpacity(first.on ? 1 : 0.5);
            eye->setOn(first.on);
            // Each clip's flag is flipped on its own: with one clip on and one off, a click turns
            // the first off and the second on.
            eye->setAction([model, targets] {
                model->commitEdit([&](Project &pr) {
                    InspectorEdits::updateClips(pr, targets, [](Clip &c) {
                        if (c.voiceIsolation)
                            c.voiceIsolation->on = !c.voiceIsolation->on;
                    });
                });
            });
            row->onEditing = [model](bool on) {
                if (!on)
                    model->commitLiveEdit();
            };
            row->onChange = [model, targets](double x) {
                // Amounts are stored whole: 42.6 becomes 43.
                const double amount = std::round(x);
                model->liveEdit(false, [&](Project &pr) {
                    InspectorEdits::updateClips(pr, targets, [&](Clip &c) {
                        if (c.voiceIsolation)
                            c.voiceIsolation->amount = amount;
                    });
                });
            };
            SectionMenu menu;
            menu.copyable = true;
            menu.resettable = true;
            // Copy is offered only when exactly one clip carries isolation.
            if (vi.size() == 1) {
                const Clip only = vi.first();
                menu.copy = [model, only] {
                    model->setSectionCopy(QStringLiteral("Voice Isolation"), only);
                };
            }
            // Paste goes only to the unlocked targets and replaces their whole voice-isolation
            // value, on/off included.
            const IDSet unlocked = m_model.project().unlockedClipIDs(targets);
            if (const auto stored = m_model.sectionCopy(QStringLiteral("Voice Isolation"));
                stored && !unlocked.isEmpty())
                menu.paste = [model, unlocked, stored] {
                    model->commitEdit([&](Project &pr) {
                        InspectorEdits::updateClips(
                            pr, unlocked, *stored,
                            [](Clip &t, const Clip &s) { t.voiceIsolation = s.voiceIsolation; });
                    });
                };
            // Reset is offered when the first clip's amount is not 100 and sets every target to
            // amount 100 with the first clip's on state: first on at 40 and second off at 70 both
            // become on at 100.
            if (first.amount != 100) {
                const bool on = first.on;
                menu.reset = [model, targets, on] {
                    model->commitEdit([&](Project &pr) {
                        InspectorEdits::updateClips(pr, targets, [&](Clip &c) {
                            c.voiceIsolation = VoiceIsolation{on, 100};
                        });
                    });
                };
            }
            // Remove clears voice isolation from every target, which drops them from this
            // section's clips on the next update.
            menu.remove = [model, targets] {
                model->commitEdit([&](Project &pr) {
                    InspectorEdits::updateClips(pr, targets,
                                                [](Clip &c) { c.voiceIsolation.reset(); });
                });
            };
            section->setMenu(menu);
        };
        break;
    }
    case InspectorSectionKind::color:
        fillColor(entry, content);
        break;
    case InspectorSectionKind::transform:
        fillTransform(entry, content);
        break;
    case InspectorSectionKind::titlePosition:
        fillTitlePosition(entry, content);
        break;
    // All five effect kinds share one builder.
    case InspectorSectionKind::hueSaturation:
    case InspectorSectionKind::levels:
    case InspectorSectionKind::mask:
    case InspectorSectionKind::greenScreen:
    case InspectorSectionKind::dropShadow:
        fillEffect(entry, content);
        break;
    case InspectorSectionKind::text:
    case InspectorSectionKind::outline:
    case InspectorSectionKind::shadow:
        textEntry(entry, content);
        break;
    case InspectorSectionKind::transitions:
        transitionsEntry(entry, content);
        break;
    case InspectorSectionKind::videoFade:
    case InspectorSectionKind::audioFade:
        fadeEntry(entry, content);
        break;
    case InspectorSectionKind::caption:
        captionEntry(entry, content);
        break;
    case InspectorSectionKind::style:
        styleEntry(entry, content);
        break;
    // Other kinds keep an empty content column, leaving the section a shell.
    default:
        break;
    }
    return entry;
}
