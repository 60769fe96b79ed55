/*
 * Copies each confirmed input into its intent's ledger folder under a fixed name, checks it
 * against digests, re-reads the request's recipe contract and resolves every input to a member
 * asset id. `stage` does one copy on the calling thread: it digests the source, reuses or refuses
 * anything already at the destination, copies into a hidden temporary, digests that copy, then
 * moves it into place without replacing. `stageOnWorker` runs the same on the work pool, and
 * `stageInputs` runs it for each input in turn. `memberAssetIDs` uploads from `stagingPath` under
 * the job's id when neither a recorded id nor an unassigned listed asset matches, and saves the
 * job after each new id so a rerun picks up where it stopped.
 */
#include "k5/orlo/K5OrloStaging.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Jobs.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/orlo/K5OrloWork.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One message for every malformed listing: data that is not an array, an entry that is not an
// object, or a matching entry whose id fails the pattern.
const QString orloAssetListUnavailable = u"成员素材列表暂不可用。"_s;

// Takes the saved errno value, not errno itself, so callers must capture it before any other call
// (such as close) can change it.
K5PlatformError orloFileError(const char *what, const QString &path, int error) {
    return K5PlatformError{u"%1 “%2”: %3"_s.arg(QLatin1StringView(what), path,
                                                QString::fromLocal8Bit(std::strerror(error)))};
}

// The file system's copy (a reflink or server-side copy where it can), else plain reads and
// writes; flushed before it is closed.
K5Result<K5Done> orloCopyInto(const QString &source, const QString &temporary) {
    // Filled by `openDescriptor` with the text that is returned as the error when the descriptor
    // is negative.
    QString reason;
    const int in = RegularFile::openDescriptor(source, &reason);
    if (in < 0)
        return K5PlatformError{reason};
    const QByteArray target = QFile::encodeName(temporary);
    // O_EXCL with O_NOFOLLOW makes creation fail if anything, a link included, already has the
    // temporary name, so nothing is written through an existing file; 0600 gives the owner alone
    // access.
    const int out =
        ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        // Saved before `close`, which may overwrite errno.
        const int error = errno;
        ::close(in);
        return orloFileError("Cannot create", temporary, error);
    }
    // `failure` keeps the first errno seen (0 means none); `plain` switches the loop to read/write
    // for the rest of the copy.
    int failure = 0;
    bool plain = false;
    for (;;) {
        const ssize_t moved =
            plain ? 0 : ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (!plain && moved < 0 && errno == EINTR)
            continue;
        // These errors mean the kernel copy cannot serve this pair of files. Because the positions
        // already advanced past any bytes moved, read/write resumes exactly where the kernel copy
        // stopped.
        if (!plain && moved < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            plain = true;
            continue;
        }
        if (!plain && moved < 0) {
            failure = errno;
            break;
        }
        // 0 from copy_file_range is end of the source.
        if (!plain && moved == 0)
            break;
        if (!plain)
            continue;
        // A 64 KiB stack buffer per read.
        char piece[1 << 16];
        const ssize_t got = ::read(in, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        // `write` may accept fewer bytes than asked, so the piece is written in steps until all
        // `got` bytes are out; a failure here also ends the outer loop through the check below.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, piece + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                failure = errno;
                break;
            }
            written += put;
        }
        if (failure)
            break;
    }
    // The data is forced to disk before the file is closed, so the later rename never publishes a
    // copy that is not yet stored; a close error counts only if nothing failed before it.
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    ::close(in);
    if (::close(out) != 0 && !failure)
        failure = errno;
    // The temporary is left in place here; `stage` removes it.
    if (failure)
        return orloFileError("Cannot copy into", temporary, failure);
    return K5Done{};
}

} // namespace

namespace K5OrloStaging {

// Example: index 2 with source "/in/Clip.MOV" gives "<intent folder>/orlo-2.mov"; a source without
// a suffix gives a name ending in '.'. `index` must be a valid input position for `at`.
QString stagingPath(const K5OrloRequest &request, const QUuid &intent, qsizetype index) {
    const QString extension = QFileInfo(request.inputs.at(index).source.toLocalFile()).suffix();
    return QDir(K5Ledger::intentDirectory(intent))
        .filePath(u"orlo-"_s + QString::number(index) + u'.' + extension.toLower());
}

K5Result<QString> stage(const QString &source, const std::optional<QString> &expected,
                        const QString &destination) {
    // The source digest comes first, so a file changed since confirmation is caught before
    // anything is copied.
    K5Result<QString> digest = K5Gateway::fileDigest(source);
    if (!digest)
        return digest;
    // With no expected digest, any content is accepted.
    if (expected && *expected != digest.value())
        return K5Problem{u"素材在确认后已改变，请重新选择。"_s};
    const QByteArray target = QFile::encodeName(destination);
    struct stat present;
    // `lstat` counts anything at the destination, a link included, as present. It is never
    // overwritten: an equal digest makes a rerun succeed without copying, a different one is
    // refused and left as it is.
    if (::lstat(target.constData(), &present) == 0) {
        K5Result<QString> existing = K5Gateway::fileDigest(destination);
        if (!existing)
            return existing;
        if (existing.value() != digest.value())
            return K5Problem{u"此意图已有不同的参考素材。"_s};
        return digest;
    }
    // The temporary sits beside the destination so the rename stays within one file system; the
    // random upper-case UUID keeps concurrent stagings from sharing a name.
    const QString temporary =
        QDir(QFileInfo(destination).path())
            .filePath(u".staging-"_s +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QByteArray staging = QFile::encodeName(temporary);
    // Every exit of this lambda reaches the unlink below. After a successful move the temporary
    // name no longer exists, and after any failure it removes the partial or mismatched copy.
    const auto result = [&]() -> K5Result<QString> {
        K5Result<K5Done> copied = orloCopyInto(source, temporary);
        if (!copied)
            return copied.error();
        // The copy is digested again because the source may change between the first digest and
        // the copy.
        K5Result<QString> copy = K5Gateway::fileDigest(temporary);
        if (!copy)
            return copy;
        if (copy.value() != digest.value())
            return K5Problem{u"复制素材时内容已改变。"_s};
        // A copy that appeared meanwhile is never replaced: the move fails instead.
        if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) != 0)
            return orloFileError("Cannot move into", destination, errno);
        return digest;
    }();
    ::unlink(staging.constData());
    return result;
}

QCoro::Task<K5Result<QString>> stageOnWorker(QString source, std::optional<QString> expected,
                                             QString destination) {
    // The arguments are captured by value because the work runs on another thread while this
    // coroutine is suspended.
    std::function<K5Result<QString>()> work = [source, expected, destination] {
        return stage(source, expected, destination);
    };
    K5Result<QString> result = co_await k5OrloOnWorker<K5Result<QString>>(std::move(work));
    co_return result;
}

QCoro::Task<K5Result<K5Done>> stageInputs(K5OrloRequest request, QUuid intent) {
    // Inputs are staged one at a time in order; the first error returns, and copies already made
    // stay so that a rerun reuses them through `stage`'s equal-digest path.
    for (qsizetype i = 0; i < request.inputs.size(); ++i) {
        const K5OrloAttachment &input = request.inputs[i];
        K5Result<QString> staged = co_await stageOnWorker(input.source.toLocalFile(), input.sha256,
                                                          stagingPath(request, intent, i));
        if (!staged)
            co_return staged.error();
    }
    co_return K5Done{};
}

// Fetches the contract for exactly the request's id and version; a contract `fromContract` rejects
// becomes a problem whose text comes from `makerVersionUnverifiable` when it offers one, else a
// generic text.
QCoro::Task<K5Result<K5OrloWorkflow>> verifiedDetail(K5OrloRequest request, K5Gateway gateway) {
    K5Result<QJsonObject> detail =
        co_await gateway.workflowDetail(request.workflowID, request.version);
    if (!detail)
        co_return detail.error();
    std::optional<K5OrloWorkflow> workflow = K5OrloWorkflow::fromContract(detail.value());
    if (!workflow)
        co_return K5Problem{K5BuildSettings::makerVersionUnverifiable(request.version)
                                .value_or(u"此版本的输入或成片契约无法核验。"_s)};
    co_return *workflow;
}

// Resolution order per input: an id recorded in the job, then the first unassigned listed asset
// with the same kind and digest, then an upload of the staged copy. Each id not taken from the
// record is recorded and saved before the next input.
QCoro::Task<K5Result<QStringList>> memberAssetIDs(K5Job *job, K5Gateway gateway, K5Jobs *store) {
    // No request or no inputs gives an empty list without any network call.
    if (!job->orloRequest || job->orloRequest->inputs.isEmpty())
        co_return QStringList{};
    // A copy, because `job` is changed and saved while this coroutine is suspended.
    const K5OrloRequest request = *job->orloRequest;
    // One listing is fetched and reused for every input.
    K5Result<QJsonObject> listing = co_await gateway.json(u"/v1/assets?project_id="_s);
    if (!listing)
        co_return listing.error();
    const QJsonValue data = listing.value().value("data"_L1);
    if (!data.isArray())
        co_return K5Problem{orloAssetListUnavailable};
    const QJsonArray assets = data.toArray();
    // Every entry must be an object before any is matched; one bad entry refuses the whole
    // listing.
    for (const QJsonValue &asset : assets)
        if (!asset.isObject())
            co_return K5Problem{orloAssetListUnavailable};
    // Anchored, so the whole id must match; compiled once for all calls.
    static const QRegularExpression assetID(
        QRegularExpression::anchoredPattern(u"ast_[A-Za-z0-9_-]+"_s));

    QStringList ids;
    for (qsizetype i = 0; i < request.inputs.size(); ++i) {
        const K5OrloAttachment &input = request.inputs[i];
        const QString kind = K5OrloRoles::mediaKind(input.role);
        // The key is "<kind>:<sha256>", so two inputs with the same kind and content share one id
        // and are uploaded at most once.
        const QString key = kind + u':' + input.sha256;
        // A recorded id is used without checking the listing and without saving again.
        if (job->orloAssetIDs && job->orloAssetIDs->contains(key)) {
            ids.append(job->orloAssetIDs->value(key));
            continue;
        }
        std::optional<QString> id;
        // The first matching unassigned asset wins; if its id is malformed the whole call fails
        // rather than trying a later entry.
        for (const QJsonValue &value : assets) {
            const QJsonObject asset = value.toObject();
            const QJsonValue project = asset.value("project_id"_L1);
            // Only an asset no project has claimed: null or absent is not "unassigned".
            if (asset.value("kind"_L1) != QJsonValue(kind) ||
                asset.value("sha256"_L1) != QJsonValue(input.sha256) || !project.isString() ||
                !project.toString().isEmpty())
                continue;
            const QJsonValue listed = asset.value("id"_L1);
            if (!listed.isString() || !assetID.match(listed.toString()).hasMatch())
                co_return K5Problem{orloAssetListUnavailable};
            id = listed.toString();
            break;
        }
        if (!id) {
            // Reads the copy staged under the job's id and checks that it still has the confirmed
            // digest before uploading it.
            const QString staged = stagingPath(request, job->id, i);
            std::function<K5Result<QString>()> work = [staged] {
                return K5Gateway::fileDigest(staged);
            };
            K5Result<QString> digest = co_await k5OrloOnWorker<K5Result<QString>>(std::move(work));
            if (!digest)
                co_return digest.error();
            if (digest.value() != input.sha256)
                co_return K5Problem{u"归档素材摘要已改变。"_s};
            K5Result<QString> uploaded = co_await gateway.uploadAsset(staged, digest.value(), kind);
            if (!uploaded)
                co_return uploaded.error();
            id = uploaded.value();
        }
        // Recording and saving at once means a later failure does not repeat this upload on a
        // rerun; if the save fails the id is kept only in memory.
        if (!job->orloAssetIDs)
            job->orloAssetIDs.emplace();
        job->orloAssetIDs->insert(key, *id);
        K5Result<K5Done> saved = co_await store->save(*job);
        if (!saved)
            co_return saved.error();
        ids.append(*id);
    }
    co_return ids;
}

} // namespace K5OrloStaging
