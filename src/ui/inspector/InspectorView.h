// The right-hand panel of a tab: what the selection is and every property it has, in
// sections that edit it. Its plan (face, header, sections) is a pure function of the project
// and the selection (InspectorPlan); the view reconciles its sections with the plan by title
// and updates them in place on every model change, so typing, drags and focus survive edits.
// Main thread only.
#pragma once

#include "editor/inspector/InspectorPlan.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>

class EditorModel;
class HeaderMenuButton;
class InspectorSection;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class InspectorView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 320;

    explicit InspectorView(EditorModel &model, QWidget *parent = nullptr);
    ~InspectorView() override;

    EditorModel &model() const { return m_model; }
    const InspectorPlan &plan() const { return m_plan; }
    QString title() const;
    // The sections on screen, in order.
    QStringList sectionTitles() const;
    InspectorSection *section(const QString &title) const;
    HeaderMenuButton *addEffectButton() const { return m_addEffect; }
    HeaderMenuButton *propertiesButton() const { return m_properties; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Opens the sections (their flags stored false), runs the action, then scrolls the first
    // to the top on the next turn of the event loop.
    void revealSection(const QString &title, const std::function<void()> &action);
    void revealSections(const QStringList &titles, const std::function<void()> &action);
    static void expandSection(const QString &title);
    std::optional<QString> pendingReveal() const { return m_reveal; }
    HueSaturation::Range hueRange() const { return m_hueRange; }

    // Evaluates the plan again and updates the header and sections in place.
    void refresh();

  private:
    struct Entry {
        InspectorSectionKind kind;
        InspectorSection *section = nullptr;
        std::function<void(const PlannedSection &)> update;
    };
    Entry makeEntry(const PlannedSection &planned);
    Entry projectEntry(const PlannedSection &planned);
    Entry clipEntry(const PlannedSection &planned);
    void refreshHeader();
    void scrollToReveal();
    // The text, playback, transition, fade and caption sections, each in a file of its own.
    void textEntry(Entry &entry, QWidget *content);
    void playbackRows(Entry &entry, QWidget *content);
    void transitionsEntry(Entry &entry, QWidget *content);
    void fadeEntry(Entry &entry, QWidget *content);
    void captionEntry(Entry &entry, QWidget *content);
    void styleEntry(Entry &entry, QWidget *content);
    // The picture sections, each filled in a file of its own.
    void fillColor(Entry &entry, QWidget *content);
    void fillTransform(Entry &entry, QWidget *content);
    void fillTitlePosition(Entry &entry, QWidget *content);
    void fillEffect(Entry &entry, QWidget *content);

    EditorModel &m_model;
    InspectorPlan m_plan;
    QWidget *m_icon;
    QLabel *m_title;
    HeaderMenuButton *m_addEffect;
    HeaderMenuButton *m_properties;
    QScrollArea *m_scroll;
    QWidget *m_column;
    QVBoxLayout *m_stack;
    QHash<QString, Entry> m_entries;
    QStringList m_order;
    std::optional<QString> m_reveal;
    HueSaturation::Range m_hueRange = HueSaturation::Range::master;
    // The playhead before a transform graph's drag scrubbed it.
    std::optional<double> m_zoomPlayhead;
    bool m_refreshing = false;
    bool m_again = false;
};
