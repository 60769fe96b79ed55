// The job ledger's records as found on disk: the job record, the binding, the service's
// acceptance and a local cancellation. Each is read as the ledger reads it (one JSON object,
// then the strict decoder): refused with its sentence, or a record that writes back and
// reads again equal.
#include "FuzzTarget.h"

#include "k5/jobs/K5Job.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5Ledger.h"

namespace {

template <class Record> void recordWritesBack(const QJsonObject &object) {
    const K5Result<Record> read = Record::fromJson(object);
    if (!read) {
        FUZZ_CHECK(!read.message().isEmpty());
        return;
    }
    QString error;
    const auto written = K5Json::parseObject(K5Json::compact(read.value().toJson()), &error);
    FUZZ_CHECK(written.has_value());
    const K5Result<Record> again = Record::fromJson(*written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.value() == read.value());
}

} // namespace

LUMO_FUZZ_TARGET(job_ledger) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const K5Result<K5Job> job = K5Job::decode(bytes);
    if (job) {
        // Whatever the decoder accepted holds only finite numbers, so it always writes back.
        const auto written = job.value().encode();
        FUZZ_CHECK(written.has_value());
        const K5Result<K5Job> again = K5Job::decode(*written);
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(again.value() == job.value());
        FUZZ_CHECK(K5Json::compact(*again.value().toJson()) == *written);
        // The derived values read any record.
        (void)job.value().cancellationStage();
        FUZZ_CHECK(!job.value().workflowVersion().isEmpty());
        FUZZ_CHECK(!job.value().providerName().isEmpty());
        const K5Ledger::Binding binding = K5Ledger::Binding::of(job.value());
        const auto bound = K5Ledger::Binding::fromJson(binding.toJson());
        FUZZ_CHECK(bound.ok() && bound.value() == binding);
    } else {
        FUZZ_CHECK(!job.message().isEmpty());
    }
    QString error;
    const auto object = K5Json::parseObject(bytes, &error);
    if (!object) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    recordWritesBack<K5Ledger::Binding>(*object);
    recordWritesBack<K5Ledger::Accepted>(*object);
    recordWritesBack<K5Ledger::Cancellation>(*object);
    return 0;
}
