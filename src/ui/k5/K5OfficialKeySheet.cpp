/*
 * A window-modal dialog that edits the key state held in K5OfficialPaneModel. Each action is
 * forwarded to the model: typing sets the raw key, close, Escape and the window close close the
 * sheet, and remove and save apply the key. render then copies the model's current values back
 * into the widgets.
 */
#include "ui/k5/K5OfficialKeySheet.h"

#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialPaneModel.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

K5OfficialKeySheet::K5OfficialKeySheet(K5OfficialPaneModel &state, QWidget *parent)
    : QDialog(parent), m_state(state) {
    setObjectName(u"officialKeySheet"_s);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(350);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    m_title = plainLabel({}, Theme::semibold(13), Theme::text(), this);
    column->addWidget(m_title);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(u"开放平台 API Key"_s);
    // The key is never offered to another program.
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(m_field);
    m_note = plainLabel({}, Theme::font(11), Theme::textDim(), this);
    m_note->setObjectName(u"officialKeyNote"_s);
    m_note->setWordWrap(true);
    column->addWidget(m_note);
    auto *row = new QHBoxLayout;
    m_close = new QPushButton(u"关闭"_s, this);
    m_remove = new QPushButton(u"移除"_s, this);
    m_save = new QPushButton(u"保存"_s, this);
    for (QPushButton *button : {m_close, m_remove, m_save})
        button->setAutoDefault(false);
    m_save->setDefault(true);
    row->addWidget(m_close);
    row->addWidget(m_remove);
    row->addStretch(1);
    row->addWidget(m_save);
    column->addLayout(row);

    connect(m_field, &QLineEdit::textEdited, this,
            [this](const QString &typed) { m_state.setRawKey(typed); });
    connect(m_close, &QPushButton::clicked, this, [this] { m_state.closeKeySheet(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_state.applyKey(true); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Save checks canSaveKey again, since the button's enabled state is only as fresh as the
        // last render.
        if (m_state.canSaveKey())
            m_state.applyKey(false);
    });
    // Escape or the window manager's close.
    connect(this, &QDialog::rejected, this, [this] { m_state.closeKeySheet(); });
}

void K5OfficialKeySheet::render() {
    m_title->setText(m_state.keySheetTitle());
    setWindowTitle(m_state.keySheetTitle());
    // Where the key is kept is asked of the store again after every save or removal (the
    // region's key may be in the key ring or the owner-only file), not at every keystroke.
    const std::pair<K5OfficialRegion, bool> shown{m_state.region(), m_state.configured()};
    // The note is rebuilt only when the region or stored flag differs from the pair last written;
    // the empty optional makes the first render always write it.
    if (shown != m_placeShown) {
        m_placeShown = shown;
        m_note->setText(u"此 Key 单独保存，仅发送给 "_s +
                        K5OfficialRegions::baseURL(shown.first).host() + u"。"_s +
                        K5OfficialKeys::placeSentence(shown.first));
    }
    // Written only when it differs, so typing keeps the cursor in place, while a raw key emptied
    // by the model clears the field.
    if (m_field->text() != m_state.rawKey())
        m_field->setText(m_state.rawKey());
    m_remove->setVisible(m_state.configured());
    m_save->setEnabled(m_state.canSaveKey());
}
