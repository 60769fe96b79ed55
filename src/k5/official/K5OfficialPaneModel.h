// The state and handlers of the official pane: the region (and with it the key), mode,
// resolution, ratio, length and chosen media of one shot's official generation, the key
// sheet, the quote (media checked on a worker, the request checked, the frozen quote made) and
// the review whose confirmation records the quote and runs the paid submission once. The
// widget (ui/k5/K5OfficialPane) only shows this and routes the user's actions here.
// Main thread only; every state change is announced by `changed`.
#pragma once

#include "k5/jobs/K5Job.h"
#include "k5/official/K5OfficialQuote.h"
#include "k5/official/K5OfficialRequest.h"
#include "model/K5Shot.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

class EditorModel;
class K5Jobs;
struct Project;

namespace K5OfficialPaneText {
inline const QString needsSavedShot = QStringLiteral("请先保存工程并选择镜头。");
inline const QString changedAfterQuote = QStringLiteral("工程或镜头已改变，请重新核对。");
inline const QString lastModeNote =
    QStringLiteral("官方输入表列有单尾帧，字段说明另有配对要求。此模式尚待官方真机验证。");
inline const QString followsInput = QStringLiteral("跟随输入图");
inline const QString quote = QStringLiteral("核对官方用量…");
inline const QString working = QStringLiteral("正在处理…");
inline const QString adaptive = QStringLiteral("adaptive");
} // namespace K5OfficialPaneText

// What the review sheet shows: the quote just made and the shot as it was then. Its identity
// is the quote's id.
struct K5OfficialReview {
    K5OfficialQuote quote;
    K5Shot shot;

    QUuid id() const { return quote.id; }
    bool operator==(const K5OfficialReview &) const = default;

    // "title · 中国区 · 文生视频"
    QString summary() const;
    // "请求生成 6 秒 · 768P · 16:9"
    QString requestLine() const;
    // "以下镜头稿和选中素材将发送至 <host>。"
    QString destination() const;
    // One "label · file name" line per input, in request order.
    QStringList materials() const;
    // "按 <revision> 核对的公开单价预估 <estimate>，最终以官方账单为准。"
    QString estimate() const;
    QUrl pricingURL() const;
};

class K5OfficialPaneModel : public QObject {
    Q_OBJECT
  public:
    // `store` is the job list the paid submission registers in (the app-wide one when none).
    K5OfficialPaneModel(EditorModel &model, std::optional<K5Shot> shot, K5Jobs *store = nullptr,
                        QObject *parent = nullptr);

    EditorModel &editor() const { return m_model; }
    const std::optional<K5Shot> &shot() const { return m_shot; }
    K5OfficialRegion region() const { return m_region; }
    K5SemanticMode mode() const { return m_mode; }
    const QString &resolution() const { return m_resolution; }
    const QString &ratio() const { return m_ratio; }
    int duration() const { return m_duration; }
    const QMap<K5OfficialRole, QList<QUrl>> &files() const { return m_files; }
    QList<QUrl> files(K5OfficialRole role) const { return m_files.value(role); }
    bool configured() const { return m_configured; }
    bool showKey() const { return m_showKey; }
    const QString &rawKey() const { return m_rawKey; }
    bool busy() const { return m_busy; }
    const QString &notice() const { return m_notice; }
    const std::optional<K5OfficialReview> &review() const { return m_review; }

    // ---- what the pane shows ----
    static QStringList resolutions();
    // The ratio picker's choices in the mode; empty when the ratio follows the input image.
    static QStringList ratioChoices(K5SemanticMode mode);
    // "自适应" for "adaptive", else the ratio itself.
    static QString ratioLabel(const QString &ratio);
    // The role blocks of the mode, in the order shown.
    static QList<K5OfficialRole> roles(K5SemanticMode mode);
    // The file chooser's filter of the role: its label and its extensions in both cases.
    static QString nameFilter(K5OfficialRole role);
    static bool choosesMany(K5OfficialRole role) { return K5OfficialRoles::maxCount(role) > 1; }
    QString keyStatus() const;
    QString keyButtonTitle() const;
    QString durationTitle() const;
    QString quoteTitle() const;
    bool canQuote() const;
    // The key sheet's headline and note.
    QString keySheetTitle() const;
    QString keySheetNote() const;
    bool canSaveKey() const { return !m_rawKey.isEmpty(); }

    // ---- change handlers ----
    // The pane came on screen: whether the region has a key (the key itself is dropped).
    void appear();
    void setRegion(K5OfficialRegion region);
    void setMode(K5SemanticMode mode);
    void setResolution(const QString &resolution);
    void setRatio(const QString &ratio);
    // Kept within 4 to 15.
    void setDuration(int seconds);
    // Another shot (by id, also from or to none) starts afresh: files, review, notice, key text.
    void setShot(std::optional<K5Shot> shot);

    // ---- actions ----
    // The files a chooser answered for the role (steps after the panel).
    void addChosenFiles(K5OfficialRole role, const QList<QUrl> &chosen);
    void removeFile(const QUrl &url, K5OfficialRole role);
    void openKeySheet();
    // The sheet went away (by a button or the system): the typed key goes with it.
    void closeKeySheet();
    void setRawKey(const QString &typed);
    void applyKey(bool remove);
    void requestQuote();
    void closeReview();
    // By value: the review shown is the state's own, and it goes first.
    void confirm(K5OfficialReview review);

  signals:
    void changed();

  private:
    void refreshConfigured();
    void resetForShot();
    void setNotice(const QString &notice);
    // The notice that names an earlier intent in place of a review, and keeps following it.
    void noteStanding(const K5Job &earlier);
    void followStanding();
    void finishQuote(const K5OfficialResult<QList<K5OfficialInput>> &inputs,
                     const K5OfficialRequest &request, const K5Shot &shot, const QUuid &project,
                     const QString &document);
    void finishSubmission(const K5OfficialQuote &quote, const K5OfficialResult<K5Job> &outcome);
    bool shotStillSaved(const K5Shot &shot) const;
    bool documentIs(const QUrl &wick) const;

    EditorModel &m_model;
    K5Jobs *m_store;
    std::optional<K5Shot> m_shot;
    K5OfficialRegion m_region = K5OfficialRegion::china;
    K5SemanticMode m_mode = K5SemanticMode::text;
    QString m_resolution = QStringLiteral("2K");
    QString m_ratio = QStringLiteral("16:9");
    int m_duration = 5;
    QMap<K5OfficialRole, QList<QUrl>> m_files;
    bool m_configured = false;
    bool m_showKey = false;
    QString m_rawKey;
    bool m_busy = false;
    QString m_notice;
    // The earlier intent the notice names, with that notice.
    std::optional<std::pair<QUuid, QString>> m_standing;
    std::optional<K5OfficialReview> m_review;
};
