// The reference review of one tab: a local reference video scanned on this computer, its cuts
// reviewed as editable rows over a preview, each row's prompt written (local template or the
// member's Qwen, a candidate first), and every row applied to the project's shots as one
// undoable edit, saved. The sheet only presents this object and calls its operations.
//
// Main thread only. One task at a time (scan, write or apply), each with a generation number
// and a cancel token: stopping bumps the generation, so a late result of a stopped task
// changes nothing. The scan and the reference checks run on the work pool; member calls are
// QCoro tasks on the main thread.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Gateway.h"
#include "k5/director/K5PromptSkill.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "k5/reference/K5ReferenceDraft.h"
#include "k5/reference/K5ReferenceScan.h"
#include "model/K5ReferenceREAShot.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class K5Jobs;

// The preview the review seeks: a player on the reference file, made by the sheet.
class K5ReviewPreview {
  public:
    virtual ~K5ReviewPreview() = default;
    virtual void pause() = 0;
    // An exact seek (no tolerance either side).
    virtual void seek(double seconds) = 0;
    // The playhead in seconds; NaN when unknown.
    virtual double currentTime() const = 0;
};

class K5ReferenceReview : public QObject {
    Q_OBJECT
  public:
    enum class Field { title, prompt, keep, replace };

    static inline const QString defaultKeep = QStringLiteral("原片的剪辑节奏");
    static inline const QString handMethod = QStringLiteral("手工改稿");
    static inline const QString splitSuffix = QStringLiteral(" · 后段");
    static constexpr double cutTolerance = 0.001;

    using PreviewFactory = std::function<std::unique_ptr<K5ReviewPreview>(const QString &path)>;
    // The scan of a path (tests hold it back or hand a result).
    using Scanner = std::function<K5ReferenceOutcome<K5ReferenceScan>(
        const QString &path, const K5ReferenceCancelPtr &cancel)>;
    // The keyframe of a row range from the scanned file.
    using KeyframeSource = std::function<K5ReferenceOutcome<QImage>(
        const QString &path, const K5REAShot &row, double fps, const K5ReferenceCancelPtr &)>;

    K5ReferenceReview(EditorModel &model, K5Jobs &jobs, QObject *parent = nullptr);
    ~K5ReferenceReview() override;

    void setPreviewFactory(PreviewFactory factory) { m_previewFactory = std::move(factory); }
    void setScanner(Scanner scanner) { m_scanner = std::move(scanner); }
    void setKeyframeSource(KeyframeSource source) { m_keyframes = std::move(source); }

    // ---- state ----
    EditorModel &model() const { return m_model; }
    K5Jobs &jobs() const { return m_jobs; }
    const std::optional<QString> &source() const { return m_source; }
    const std::optional<K5ReferenceScan> &scan() const { return m_scan; }
    const QList<K5ReferenceDraft> &rows() const { return m_rows; }
    const std::optional<QUuid> &selected() const { return m_selected; }
    std::optional<qsizetype> selectedIndex() const;
    K5ReviewPreview *preview() const { return m_preview.get(); }
    const QString &phase() const { return m_phase; }
    bool busy() const { return !m_phase.isEmpty(); }
    const QString &notice() const { return m_notice; }
    const QString &intentKeep() const { return m_intentKeep; }
    const QString &intentReplace() const { return m_intentReplace; }
    void setIntentKeep(const QString &text);
    void setIntentReplace(const QString &text);
    const std::optional<QString> &pending() const { return m_pending; }
    const QString &writer() const { return m_writer; }
    const std::optional<QString> &replacement() const { return m_replacement; }
    const std::optional<QString> &formWick() const { return m_formWick; }
    const std::optional<QUuid> &formProjectID() const { return m_formProjectID; }
    bool localChanges() const { return m_localChanges; }

    // ---- derived ----
    double rowEnd(qsizetype i) const;
    static QString reviewTimecode(double seconds);
    // The project's document file, cleaned and with links resolved; none without one.
    std::optional<QString> canonicalWickURL() const { return canonicalWickOf(m_model); }
    static std::optional<QString> canonicalWickOf(const EditorModel &model);
    bool formIdentityChanged() const;
    // "追加 3 个，更新 2 个。…" of the apply confirmation, and its action.
    QString applyMessage() const;
    QString applyAction() const;
    QList<K5REAShot> reaShots() const;
    // The Renoise side sheet's notes for the selected row; empty without one.
    QString directorNotes() const;
    bool canApply() const { return m_scan && !busy() && !formIdentityChanged(); }

    // ---- showing, closing ----
    // Remembers the project's document and id (each time the sheet is shown).
    void appear();
    // Stops work and drops the preview (the sheet went away).
    void disappear();
    // True when the sheet may close now; false means the close question must be asked.
    bool closeSheet() const { return !m_localChanges; }
    void stopRunning();
    void seekPreview(double seconds);
    void selectRow(const QUuid &id);

    // ---- choosing and scanning ----
    // Chooses a video; with unapplied edits the replacement waits for confirmReplacement().
    void chooseSource(const QString &path);
    // The paths of one drop; false when the drop is refused.
    bool acceptDrop(const QStringList &paths);
    void confirmReplacement();
    void cancelReplacement();
    void startScan(const QString &path);
    // A regular file read as video by its content (or its name when the content says nothing).
    static bool isReferenceVideo(const QString &path);

    // ---- the shot editor ----
    void splitAtPlayhead();
    void removeCut(qsizetype i);
    void moveCut(qsizetype i, double x);
    void refreshLocalPrompt(qsizetype i);
    QString draftText(const QUuid &id, Field field) const;
    void setDraftText(const QUuid &id, Field field, const QString &text);
    double draftStart(const QUuid &id) const;
    void setDraftStart(const QUuid &id, double x);
    std::optional<QUuid> draftTarget(const QUuid &id) const;
    void setDraftTarget(const QUuid &id, const std::optional<QUuid> &target);
    // The frame step buttons: one frame earlier or later; nothing at fps 0.
    void stepCut(qsizetype i, int frames);

    // ---- shot writing ----
    void localCandidate(qsizetype i);
    void writeCandidate(qsizetype i, bool keyframe);
    void adoptCandidate(qsizetype i);
    void discardCandidate();
    static QString memberLabel(bool keyframe, const QString &model);

    // ---- applying ----
    // The confirmed apply. `saveAs` runs when the tab has no document file (the editor's Save
    // As normally).
    void applyDrafts();
    void setSaveAs(std::function<void()> saveAs) { m_saveAs = std::move(saveAs); }

    // The sentences.
    static inline const QString splitRefused =
        QStringLiteral("请先把播放头移到一个段落中间，再添加切点。");
    static inline const QString moveRefused = QStringLiteral("切点必须位于相邻两个切点之间。");
    static inline const QString merged =
        QStringLiteral("已合并审片段落。工程中的既有镜头不会随切点移除而删除。");
    static inline const QString notVideo = QStringLiteral("请选择一个可读取的本地视频文件。");
    static inline const QString oneDrop = QStringLiteral("请一次只拖入一个本地视频。");
    static inline const QString noIntent = QStringLiteral("请先写下此镜头的保留或替换意图。");
    static inline const QString credentialSwitched =
        QStringLiteral("成员身份已切换，请重新确认本次写稿。");
    static inline const QString replyDropped = QStringLiteral("镜头或成员身份已改变，回复已弃用。");
    static inline const QString otherProject = QStringLiteral("请回到最初选择的项目再写入。");
    static inline const QString rangeChanged = QStringLiteral("参考片或选段已改变，请重新选择。");

  signals:
    // Any state cell changed; `rowsChanged` also when the rows or the selection did.
    void changed();
    void rowsChanged();

  private:
    void setNotice(const QString &text);
    void setPhase(const QString &phase);
    void finishScan(const K5ReferenceScan &scan);
    std::unique_ptr<K5ReviewPreview> makePreview(const QString &path) const;
    QList<K5Shot> projectShots() const;
    void applyChecked(const K5ReferenceScan &scan);
    QCoro::Task<> writing(quint64 generation, K5ReferenceDraft row, double end, bool keyframe,
                          qint64 revision);
    K5ReferenceWriter::JSONCall guardedMemberJSON(quint64 generation, qint64 revision);
    // A new generation and token for the task about to start.
    quint64 begin(const QString &phase);
    bool current(quint64 generation) const { return generation == m_generation; }

    EditorModel &m_model;
    K5Jobs &m_jobs;
    PreviewFactory m_previewFactory;
    Scanner m_scanner;
    KeyframeSource m_keyframes;
    std::function<void()> m_saveAs;

    std::optional<QString> m_source;
    std::optional<K5ReferenceScan> m_scan;
    QList<K5ReferenceDraft> m_rows;
    std::optional<QUuid> m_selected;
    std::unique_ptr<K5ReviewPreview> m_preview;
    QString m_phase;
    QString m_notice;
    QString m_intentKeep = defaultKeep;
    QString m_intentReplace;
    std::optional<QString> m_pending;
    QString m_writer;
    std::optional<QString> m_replacement;
    std::optional<QString> m_formWick;
    std::optional<QUuid> m_formProjectID;
    bool m_localChanges = false;

    quint64 m_generation = 0;
    K5ReferenceCancelPtr m_cancel;
    // Shared with the work pool's callbacks: false once this object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
