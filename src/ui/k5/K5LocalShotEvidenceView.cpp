/*
 * Shows one shot's evidence from the K5LocalShotEvidence object it owns: the scaled keyframe with
 * its time line, the text read on it, cue lines, a sound summary or a failure, and a progress
 * line. Loading starts on the first show and is cancelled if the view hides before it ends, so the
 * next show starts it again. Each change signal from the evidence runs refresh, which shows only
 * the captions that have content.
 */
#include "K5LocalShotEvidenceView.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel *evidenceCaption(QWidget *parent, bool selectable) {
    auto *label = new QLabel(parent);
    QFont small = label->font();
    // Captions are 85% of the default size; for example, a 12-point font becomes 10.2 points.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

K5LocalShotEvidenceView::K5LocalShotEvidenceView(const K5ReferenceScan &scan, const K5REAShot &row,
                                                 QWidget *parent)
    : QWidget(parent), m_evidence(scan, row) {
    setObjectName(QStringLiteral("localShotEvidence"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setFixedHeight(160);
    // A minimum width of 1 lets the layout shrink the label below its pixmap's width; placePicture
    // rescales on every resize.
    m_picture->setMinimumWidth(1);
    column->addWidget(m_picture);
    m_time = evidenceCaption(this, false);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A fixed-pitch system font at the caption's size, so the time digits line up.
    digits.setPointSizeF(m_time->font().pointSizeF());
    m_time->setFont(digits);
    m_text = evidenceCaption(this, true);
    m_cues = evidenceCaption(this, true);
    m_sound = evidenceCaption(this, false);
    m_failure = evidenceCaption(this, false);
    QPalette dim = m_failure->palette();
    // The failure text is drawn in the palette's placeholder colour to set it apart from the
    // evidence.
    dim.setColor(QPalette::WindowText, dim.color(QPalette::PlaceholderText));
    m_failure->setPalette(dim);
    m_progress = evidenceCaption(this, false);
    m_progress->setText(QStringLiteral("⏳ ") + K5LocalShotEvidence::loadingText);
    for (QLabel *label : {m_time, m_text, m_cues, m_sound, m_failure, m_progress})
        column->addWidget(label);
    connect(&m_evidence, &K5LocalShotEvidence::changed, this, &K5LocalShotEvidenceView::refresh);
    refresh();
}

void K5LocalShotEvidenceView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only the first show starts a load; showing again after a finished load does not reload.
    if (!m_started) {
        m_started = true;
        m_evidence.load();
    }
}

void K5LocalShotEvidenceView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Only an unfinished load is cancelled; clearing m_started lets the next show restart it,
    // while a finished result is kept.
    if (m_started && m_evidence.loading()) {
        m_evidence.cancel();
        m_started = false;
    }
}

void K5LocalShotEvidenceView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placePicture();
}

void K5LocalShotEvidenceView::placePicture() {
    const QImage &image = m_evidence.image();
    if (image.isNull())
        return;
    // Fits within the current width (at least 1) by 160, times the device pixel ratio: a 300-wide
    // view at ratio 2 scales into 600 by 320, keeping the aspect.
    const QSize box(std::max(1, width()), 160);
    m_picture->setPixmap(QPixmap::fromImage(
        image.scaled(box * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void K5LocalShotEvidenceView::refresh() {
    const bool hasImage = !m_evidence.image().isNull();
    m_picture->setVisible(hasImage);
    m_time->setVisible(hasImage);
    if (hasImage) {
        placePicture();
        m_picture->setAccessibleName(m_evidence.keyframeLabel());
        m_time->setText(m_evidence.decodedTimeLine());
    }
    const std::optional<QString> text = m_evidence.textLine();
    m_text->setVisible(text.has_value());
    m_text->setText(text.value_or(QString()));
    const QStringList cues = m_evidence.cueLines();
    m_cues->setVisible(!cues.isEmpty());
    m_cues->setText(cues.join(QLatin1Char('\n')));
    const auto &sound = m_evidence.sound();
    m_sound->setVisible(sound.has_value());
    m_sound->setText(sound ? sound->summary() : QString());
    const auto &failure = m_evidence.failure();
    m_failure->setVisible(failure.has_value());
    m_failure->setText(failure.value_or(QString()));
    // The progress line stays up until a sound result or a failure arrives; a picture or text
    // alone does not remove it.
    m_progress->setVisible(!sound && !failure);
}

QStringList K5LocalShotEvidenceView::shownTexts() const {
    QStringList texts;
    // Same order as the layout, so texts come top to bottom; isVisibleTo(this) works even while
    // the view itself is not on screen.
    for (QLabel *label : {m_time, m_text, m_cues, m_sound, m_failure, m_progress})
        if (label->isVisibleTo(const_cast<K5LocalShotEvidenceView *>(this)) &&
            !label->text().isEmpty())
            texts << label->text();
    return texts;
}
