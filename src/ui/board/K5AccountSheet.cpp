/*
 * Builds the account sheet's column and wires it to the board model: title, unavailable notice,
 * login button, key section, masked key field and a button row. pull keeps the field, the
 * Disconnect button and Save in step with the model. It runs on every user edit of the field and
 * on the service's connectedChanged signal. showPlace rewrites the key-place sentence on that same
 * signal. Which ways in are shown is decided once, from the build settings, at construction.
 */
#include "ui/board/K5AccountSheet.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardModel.h"
#include "ui/board/K5BoardStyle.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

K5AccountSheet::K5AccountSheet(K5BoardModel &board, QWidget *parent)
    : QWidget(parent), m_board(board), m_alive(&board) {
    setObjectName(u"accountSheet"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(15);
    column->addWidget(
        K5BoardStyle::label(u"连接 TRIVO"_s, K5BoardStyle::title2(), Theme::text(), this, 1));
    // A build without the member service's address offers neither way in.
    m_unavailable = K5BoardStyle::label(K5BuildSettings::memberServiceMissingText,
                                        K5BoardStyle::callout(), Theme::text(), this);
    m_unavailable->setObjectName(u"memberServiceMissing"_s);
    column->addWidget(m_unavailable);
    m_login = new QPushButton(u"使用 TRIVO 账号登录…"_s, this);
    m_login->setAutoDefault(false);
    m_login->setMinimumHeight(32);
    column->addWidget(m_login, 0, Qt::AlignLeft);
    m_keyParts.append(new Hairline(false, false, this));
    m_keyParts.append(K5BoardStyle::label(u"使用个人 API Key"_s, K5BoardStyle::headline(),
                                          Theme::text(), this, 1));
    m_place = K5BoardStyle::label({}, K5BoardStyle::callout(), Theme::textDim(), this);
    m_place->setObjectName(u"keyPlace"_s);
    m_keyParts.append(m_place);
    for (QWidget *part : m_keyParts)
        column->addWidget(part);
    m_key = new QLineEdit(this);
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(u"个人 API Key"_s);
    m_key->setAccessibleName(u"个人 API Key"_s);
    // No completion, no undo history, no copy out of the field.
    m_key->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_key->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(m_key);
    auto *buttons = new QHBoxLayout;
    m_close = K5BoardStyle::button(u"关闭"_s, {}, this);
    m_disconnect = K5BoardStyle::button(u"断开连接"_s, {}, this);
    m_save = new QPushButton(u"保存凭据"_s, this);
    m_save->setDefault(true);
    buttons->addWidget(m_close);
    buttons->addWidget(m_disconnect);
    buttons->addStretch();
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // textEdited fires only on user edits, not on pull's setText, so writing the model's key back
    // does not loop.
    connect(m_key, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_board.setApiKey(text);
        pull();
    });
    connect(m_login, &QPushButton::clicked, this, [this] { m_board.openLogin(); });
    connect(m_close, &QPushButton::clicked, this, [this] { m_board.setSheet(std::nullopt); });
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_board.disconnectMember(); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Saves only while pull has enabled the button, that is with a non-blank key and a
        // reachable member service.
        if (m_save->isEnabled())
            m_board.saveMemberKey();
    });
    connect(&m_board.service(), &K5Jobs::connectedChanged, this, &K5AccountSheet::pull);
    connect(&m_board.service(), &K5Jobs::connectedChanged, this, &K5AccountSheet::showPlace);
    // Evaluated once; later changes to the build settings do not reshow or hide these widgets.
    const bool reachable = !K5BuildSettings::memberServiceMissing();
    m_unavailable->setVisible(!reachable);
    m_login->setVisible(reachable);
    m_key->setVisible(reachable);
    m_save->setVisible(reachable);
    for (QWidget *part : m_keyParts)
        part->setVisible(reachable);
    showPlace();
    pull();
}

K5AccountSheet::~K5AccountSheet() {
    // The field's own copy of the key goes with the sheet too.
    m_key->clear();
    // The board's copy is cleared only when the board outlives the sheet.
    if (m_alive)
        m_board.setApiKey({});
}

void K5AccountSheet::showPlace() {
    m_place->setText(u"使用有工作流和素材权限的成员 Key。"_s +
                     K5Credentials::placeSentence(K5Credentials::service, K5Credentials::account));
}

void K5AccountSheet::pull() {
    // Compared first so that setText, which resets the cursor, runs only when the model's key
    // differs from what is typed.
    if (m_key->text() != m_board.apiKey())
        m_key->setText(m_board.apiKey());
    // Disconnect is offered only while the service reports a connection.
    m_disconnect->setVisible(m_board.service().connected());
    // A key of only whitespace leaves Save disabled.
    m_save->setEnabled(!m_board.apiKey().trimmed().isEmpty() &&
                       !K5BuildSettings::memberServiceMissing());
}
