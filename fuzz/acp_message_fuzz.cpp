// What a local agent writes to the ACP client: the input is the agent's whole standard output,
// written by a real child (a shell that writes it, closes its output and then takes whatever
// the client sends). The client connects, picks the first offered option when there is one
// and asks once, as a director command does. Every step either fails with its sentence (and
// the client stays dead) or holds what it promises: options with ids and only choices offered,
// a reply that is text within its limit.
#include "FuzzTarget.h"
#include "FuzzWait.h"

#include "k5/acp/K5AnalysisACP.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A private folder for the agent's script input and for the trust file codex-acp would touch,
// so a run never reaches the person's own configuration.
const QTemporaryDir &acpFuzzFolder() {
    static const QTemporaryDir folder = [] {
        QTemporaryDir made;
        if (!made.isValid())
            Fuzz::fail("cannot make a temporary folder", __FILE__, __LINE__);
        qputenv("CODEX_HOME", QFile::encodeName(made.filePath(QStringLiteral("codex"))));
        return made;
    }();
    return folder;
}

// Writes the input out for the child.
QString acpFuzzScript(const QByteArray &bytes) {
    const QString path = acpFuzzFolder().filePath(QStringLiteral("agent-output"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fuzz::fail("cannot write the agent's output", __FILE__, __LINE__);
    return path;
}

void checkReady(const K5ACPReady &ready) {
    for (const K5ACPOption &option : ready.options)
        FUZZ_CHECK(!option.id.isEmpty());
}

} // namespace

LUMO_FUZZ_TARGET(acp_message) {
    const QString output = acpFuzzScript(Fuzz::bytes(data, size));
    const QStringList arguments{
        QStringLiteral("-c"), QStringLiteral("cat \"$0\"; exec 1>&-; exec cat >/dev/null"), output};
    K5Result<std::shared_ptr<K5AnalysisACP>> launched =
        K5AnalysisACP::launch(QStringLiteral("/bin/sh"), arguments, 20);
    FUZZ_CHECK(launched.ok());
    const std::shared_ptr<K5AnalysisACP> agent = launched.value();

    const K5Result<K5ACPReady> ready = Fuzz::wait(agent->connect());
    if (!ready) {
        FUZZ_CHECK(!ready.message().isEmpty());
        return 0;
    }
    checkReady(ready.value());
    FUZZ_CHECK(agent->ready() == ready.value());
    // A value the session does not offer is refused before anything is sent.
    const K5Result<K5ACPReady> unknown =
        Fuzz::wait(agent->setConfigOption(QStringLiteral("mode"), QStringLiteral("full-access")));
    if (unknown) {
        bool offered = false;
        for (const K5ACPOption &option : ready.value().options)
            for (const K5ACPOption::Choice &choice : option.choices)
                offered = offered || (option.id == QLatin1String("mode") &&
                                      choice.id == QLatin1String("full-access"));
        FUZZ_CHECK(offered);
    }
    if (!ready.value().options.isEmpty() && !ready.value().options.first().choices.isEmpty()) {
        const K5ACPOption &option = ready.value().options.first();
        const K5Result<K5ACPReady> set =
            Fuzz::wait(agent->setConfigOption(option.id, option.choices.first().id));
        if (!set) {
            FUZZ_CHECK(!set.message().isEmpty());
            return 0;
        }
        checkReady(set.value());
        bool confirmed = false;
        for (const K5ACPOption &now : set.value().options)
            confirmed =
                confirmed || (now.id == option.id && now.current == option.choices.first().id);
        FUZZ_CHECK(confirmed);
    }
    const K5Result<QString> reply = Fuzz::wait(agent->ask(QStringLiteral("x")));
    if (!reply) {
        FUZZ_CHECK(!reply.message().isEmpty());
        return 0;
    }
    FUZZ_CHECK(!reply.value().trimmed().isEmpty());
    FUZZ_CHECK(reply.value().toUtf8().size() <= 1024 * 1024);
    return 0;
}
