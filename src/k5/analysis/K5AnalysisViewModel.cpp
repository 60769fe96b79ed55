#include "k5/analysis/K5AnalysisViewModel.h"

#include "k5/acp/K5AnalysisACP.h"

#include <QPointer>
#include <QStringList>

using namespace Qt::StringLiterals;

K5AnalysisViewModel::K5AnalysisViewModel(QObject *parent) : QObject(parent) {}

K5AnalysisViewModel::~K5AnalysisViewModel() {
    if (m_task)
        m_task->store(true);
    if (m_client)
        m_client->close();
}

void K5AnalysisViewModel::setConsent(bool consent) {
    if (m_consent == consent)
        return;
    m_consent = consent;
    emit changed();
}

qint64 K5AnalysisViewModel::agentGroup() const { return m_client ? m_client->processGroup() : 0; }

void K5AnalysisViewModel::setStatus(const QString &status) {
    if (m_status == status)
        return;
    m_status = status;
    emit changed();
}

bool K5AnalysisViewModel::current(const QUuid &epoch, const Token &cancel) const {
    return m_epoch == epoch && !cancel->load();
}

void K5AnalysisViewModel::disconnect() {
    m_epoch = QUuid::createUuid();
    if (m_task)
        m_task->store(true);
    m_task.reset();
    m_busy = false;
    if (m_client) {
        m_client->close();
        m_client.reset();
    }
    m_acpReady.reset();
    emit changed();
}

void K5AnalysisViewModel::select(K5AnalysisProvider provider) {
    disconnect();
    m_provider = provider;
    m_consent = false;
    refresh();
}

void K5AnalysisViewModel::refresh() {
    disconnect();
    m_status = u"正在读取可用模型…"_s;
    m_consent = false;
    m_terminalLogin.reset();
    if (m_provider == K5AnalysisProvider::trivo) {
        // The member catalogue comes with the analysis service; nothing to read yet.
        m_status.clear();
        emit changed();
        return;
    }
    const std::optional<QString> program = K5AnalysisProviders::executable(m_provider);
    if (!program) {
        m_status = u"未安装 "_s + K5AnalysisProviders::executableName(m_provider) +
                   u"。安装并登录后可重新连接。"_s;
        emit changed();
        return;
    }
    emit changed();
    const QString found = *program;
    launch([this, found](QUuid epoch, Token cancel) { return connectAgent(found, epoch, cancel); });
}

void K5AnalysisViewModel::choose(const K5ACPOption &option, const QString &value) {
    if (!m_client || value == option.current)
        return;
    m_consent = false;
    m_status = u"正在应用 "_s + option.name + u"…"_s;
    emit changed();
    launch([this, option, value](QUuid epoch, Token cancel) {
        return applyOption(option, value, epoch, cancel);
    });
}

void K5AnalysisViewModel::launch(
    std::function<QCoro::Task<K5Result<K5Done>>(QUuid epoch, Token cancel)> work) {
    if (m_task)
        m_task->store(true);
    const QUuid epoch = QUuid::createUuid();
    m_epoch = epoch;
    Token cancel = std::make_shared<std::atomic<bool>>(false);
    m_task = cancel;
    m_busy = true;
    emit changed();
    QCoro::connect(work(epoch, cancel), this, [this, epoch, cancel](const K5Result<K5Done> &done) {
        if (m_epoch != epoch)
            return;
        if (!done.ok() && !cancel->load())
            m_status = done.message();
        m_busy = false;
        emit changed();
    });
}

QCoro::Task<K5Result<K5Done>> K5AnalysisViewModel::connectAgent(QString program, QUuid epoch,
                                                                Token cancel) {
    QPointer<K5AnalysisViewModel> self(this);
    const K5AnalysisProvider provider = m_provider;
    K5Result<std::shared_ptr<K5AnalysisACP>> launched = K5AnalysisACP::launch(
        program, K5AnalysisProviders::arguments(provider), K5AnalysisACP::defaultTimeout);
    if (!launched)
        co_return launched.error();
    std::shared_ptr<K5AnalysisACP> client = launched.value();
    m_client = client;
    QCoro::Task<K5Result<K5ACPReady>> connecting = client->connect();
    K5Result<K5ACPReady> ready = co_await std::move(connecting);
    // Gone or superseded: the newer state is not ours to touch.
    if (!self || !current(epoch, cancel))
        co_return K5Done{};
    if (!ready) {
        if (K5AnalysisACP::isLoginRequired(ready.error()) &&
            provider == K5AnalysisProvider::antigravity)
            m_terminalLogin = K5AnalysisProviders::loginCommand(program);
        co_return ready.error();
    }
    m_acpReady = ready.value();
    m_status = ready.value().supportsImage ? QString() : u"该 ACP 客户端未声明图像输入能力。"_s;
    emit changed();
    co_return K5Done{};
}

QCoro::Task<K5Result<K5Done>> K5AnalysisViewModel::applyOption(K5ACPOption option, QString value,
                                                               QUuid epoch, Token cancel) {
    QPointer<K5AnalysisViewModel> self(this);
    std::shared_ptr<K5AnalysisACP> client = m_client;
    if (!client)
        co_return K5Done{};
    // Only a value the session's filtered options offer is ever sent.
    QCoro::Task<K5Result<K5ACPReady>> setting = client->setConfigOption(option.id, value);
    K5Result<K5ACPReady> ready = co_await std::move(setting);
    if (!self)
        co_return K5Done{};
    if (!ready) {
        if (!cancel->load() && m_epoch == epoch) {
            m_acpReady.reset();
            emit changed();
        }
        co_return ready.error();
    }
    if (!current(epoch, cancel))
        co_return K5Done{};
    m_acpReady = ready.value();
    m_status.clear();
    emit changed();
    co_return K5Done{};
}

QCoro::Task<K5Result<K5AnalysisViewModel::Reply>> K5AnalysisViewModel::sendPrompt(QString text) {
    if (m_provider == K5AnalysisProvider::trivo || !m_client || !m_acpReady || m_busy)
        co_return K5Problem{notReadyMessage};
    QPointer<K5AnalysisViewModel> self(this);
    const QUuid epoch = m_epoch;
    std::shared_ptr<K5AnalysisACP> client = m_client;
    QCoro::Task<K5Result<QString>> asking = client->ask(text);
    K5Result<QString> reply = co_await std::move(asking);
    if (!self || self->m_epoch != epoch)
        co_return K5Problem{sessionChangedMessage};
    if (!reply)
        co_return reply.error();
    QStringList parts{K5AnalysisProviders::rawValue(m_provider)};
    if (m_acpReady)
        for (const K5ACPOption &option : m_acpReady->options)
            parts.append(option.name + u'=' + option.current);
    co_return Reply{reply.value(), parts.join(u" · "_s)};
}
