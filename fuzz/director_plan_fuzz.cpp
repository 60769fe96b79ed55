// The director's reply and the stored director plan and shot records. The input (after its
// first byte) is read three ways: as the reply a director wrote for a draft, turned into a plan
// the way the drafting command does it (with a current plan of two rows when the first byte is
// odd), and as a stored plan and a stored shot. A draft is refused with its sentence or is a
// plan that passes the plan check; a stored record read writes back and reads again equal.
#include "FuzzTarget.h"
#include "FuzzWait.h"

#include "k5/director/K5DirectorDrafting.h"
#include "model/JsonCoding.h"
#include "model/K5DirectorPlan.h"
#include "model/K5Shot.h"

#include <QJsonDocument>
#include <QSet>

namespace {

using K5DirectorCommands::WriterReply;

QCoro::Task<K5Result<WriterReply>> directorFuzzAnswer(QString text) {
    co_return WriterReply{text, QStringLiteral("fuzz")};
}

const K5DirectorPlan &currentPlan() {
    static const K5DirectorPlan plan = [] {
        K5DirectorPlan p;
        p.projectID = QUuid(QStringLiteral("{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"));
        p.brief = QStringLiteral("雨夜街头\n\n一个人撑伞走过");
        p.writer = QStringLiteral("fuzz");
        for (const char *title : {"雨夜", "撑伞"}) {
            K5DirectorPlan::Row row;
            row.title = QString::fromUtf8(title);
            row.prompt = QString::fromUtf8(title) + QStringLiteral("，慢推");
            row.seconds = 3;
            row.expectedDraft = QString(64, u'a');
            p.shots.append(row);
        }
        return p;
    }();
    return plan;
}

template <class Record> std::optional<Record> recordWritesBack(const QJsonObject &object) {
    QString error;
    const std::optional<Record> read = decodeRecord<Record>(object, &error);
    if (!read) {
        FUZZ_CHECK(!error.isEmpty());
        return std::nullopt;
    }
    // A record read holds only finite numbers, so it always writes back.
    const std::optional<QJsonObject> written = encodeRecord(*read, &error);
    FUZZ_CHECK(written.has_value());
    const QByteArray bytes = QJsonDocument(*written).toJson(QJsonDocument::Compact);
    const std::optional<Record> again =
        decodeRecord<Record>(QJsonDocument::fromJson(bytes).object(), &error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *read);
    return read;
}

void drafted(const QString &reply, bool revising) {
    const std::optional<K5DirectorPlan> current =
        revising ? std::optional(currentPlan()) : std::nullopt;
    K5DirectorCommands::Writer writer = [reply](QString, QString, bool) {
        return directorFuzzAnswer(reply);
    };
    const K5Result<K5DirectorPlan> plan = Fuzz::wait(K5DirectorCommands::draft(
        QStringLiteral("雨夜街头"), QString(), current, currentPlan().projectID, writer));
    if (!plan) {
        FUZZ_CHECK(!plan.message().isEmpty());
        return;
    }
    FUZZ_CHECK(!plan.value().validate().has_value());
    FUZZ_CHECK(plan.value().revision().size() == 64);
    // A row keeps the id of the shown row it revises; every other row is new.
    QSet<QUuid> shown;
    if (current)
        for (const K5DirectorPlan::Row &row : current->shots)
            shown.insert(row.id);
    for (const K5DirectorPlan::Row &row : plan.value().shots)
        FUZZ_CHECK(!row.expectedDraft || shown.contains(row.id));
    recordWritesBack<K5DirectorPlan>(plan.value().toJson());
}

} // namespace

LUMO_FUZZ_TARGET(director_plan) {
    if (size < 1)
        return 0;
    const QByteArray bytes = Fuzz::bytes(data + 1, size - 1);
    drafted(QString::fromUtf8(bytes), data[0] & 1);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return 0;
    if (const auto plan = recordWritesBack<K5DirectorPlan>(document.object())) {
        FUZZ_CHECK(plan->revision().size() == 64);
        QList<K5DirectorPlan::ShotState> states;
        for (const K5DirectorPlan::Row &row : plan->shots)
            states.append({row.id, row.title, row.prompt, row.seconds, QString(64, u'b')});
        const K5DirectorPlan refreshed = plan->refreshed(states);
        FUZZ_CHECK(refreshed.shots.size() <= plan->shots.size());
    }
    if (const auto shot = recordWritesBack<K5Shot>(document.object())) {
        FUZZ_CHECK(shot->draftRevision().size() == 64);
        FUZZ_CHECK(!shot->draftVersions().isEmpty());
    }
    return 0;
}
