// The paid submission of a recorded quote: kept apart from the quote's file work because it
// reaches the job list, the transport and the network.
#include "k5/K5Jobs.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/official/K5OfficialQuote.h"
#include "k5/official/K5OfficialSteps.h"
#include "k5/official/K5OfficialWorker.h"

QCoro::Task<K5OfficialResult<std::pair<K5OfficialQuote, K5Job>>>
K5OfficialQuote::submit(QUuid intent, QString digest, QUuid project, QUrl wick, QUuid shot,
                        K5OfficialAPI api, K5Jobs *store, K5ReferenceCancelPtr cancel) {
    if (!store)
        store = &K5Jobs::shared();
    // The quote file and the document are read on a worker: the main thread never waits on the
    // disk here. The intent lock is released before the paid submission takes it again.
    QCoro::Task<K5OfficialResult<K5OfficialQuote>> verifying =
        k5OfficialOnWorker<K5OfficialResult<K5OfficialQuote>>(
            [intent, digest, project, wick, shot] {
                return verify(intent, digest, project, wick, shot);
            });
    K5OfficialResult<K5OfficialQuote> verified = co_await std::move(verifying);
    if (!verified)
        co_return verified.error();
    const K5OfficialQuote quote = verified.value();
    K5OfficialContext context = K5OfficialContext::of(api, *store);
    context.cancel = std::move(cancel);
    QCoro::Task<K5OfficialResult<QUuid>> submitting = K5OfficialTransport::submitOfficial(
        store,
        K5OfficialSubmission{quote.project, quote.wick, quote.shotID, quote.prompt, quote.request,
                             quote.id},
        context);
    K5OfficialResult<QUuid> standing = co_await std::move(submitting);
    if (!standing)
        co_return standing.error();
    K5Result<K5Job> job = K5Ledger::loadJob(standing.value());
    if (!job)
        co_return K5OfficialError::from(job.error());
    co_return std::make_pair(quote, job.value());
}
