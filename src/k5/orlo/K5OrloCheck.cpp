/*
 * Checks a recipe request against the workflow version it names, and builds such a request from a
 * tool's JSON arguments. fromArguments first checks every scalar argument and every material
 * object's shape and per-role count. It then probes the files one at a time in the given order,
 * and ends by running validate on the built request. The pixel and duration limits need measured
 * values, so they are checked only through that final validate. validate stops at the first rule
 * that fails and returns one sentence; orloFitsLimits applies one slot's per-item limits to one
 * probed attachment.
 */
#include "k5/orlo/K5OrloCheck.h"

#include "k5/jobs/K5JobJson.h"
#include "k5/orlo/K5OrloProbe.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The user-facing sentences returned as K5Problem; each refusal carries exactly one sentence.
const QString orloStaleChoice = u"此配方版本、模式或参数已不可用，请重新选择。"_s;
const QString orloRoleMismatch = u"素材角色与选中的模式不匹配。"_s;
const QString orloArgumentMismatch = u"模式、时长、画幅或素材与选定的工作流版本不符。"_s;
const QString orloMaterialShape = u"请为当前模式提供目录中列出的素材角色及本地绝对路径。"_s;

// A limit's rule: the default holds when the key is absent; every comparison with NaN fails.
bool orloFitsLimits(const K5OrloAttachment &item, const QMap<QString, double> &limits) {
    // Looks a key up in the slot's limits; an absent key gives nullopt, so each check below picks
    // its own default or skips.
    const auto limit = [&](const char *key) -> std::optional<double> {
        const auto it = limits.constFind(QLatin1StringView(key));
        if (it == limits.constEnd())
            return std::nullopt;
        return *it;
    };
    // Written as !(a >= b) rather than a < b so that a NaN width, height or duration fails instead
    // of passing; a missing minimum counts as 0.
    if (!(item.width >= limit("minimum_width").value_or(0)))
        return false;
    if (!(item.height >= limit("minimum_height").value_or(0)))
        return false;
    const double pixels = item.width * item.height;
    // Without a maximum the product must still not be NaN: a width of infinity and a height of 0
    // pass both minimums but multiply to NaN, which is refused.
    if (const auto most = limit("maximum_pixels")) {
        if (!(pixels <= *most))
            return false;
    } else if (std::isnan(pixels)) {
        return false;
    }
    if (!(item.duration >= limit("minimum_duration_seconds").value_or(0)))
        return false;
    if (const auto most = limit("maximum_duration_seconds")) {
        if (!(item.duration <= *most))
            return false;
    } else if (std::isnan(item.duration)) {
        return false;
    }
    return true;
}

} // namespace

namespace K5OrloCheck {

QString secondsText(double seconds) {
    // Shortest round-trip text: 16 gives "16", which becomes "16.0"; 2.5 stays "2.5"; a form with
    // an exponent, or a non-finite value such as inf, gets no suffix.
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(seconds) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

K5Result<K5Done> validate(const K5OrloRequest &request, const K5OrloWorkflow &workflow) {
    // Any mismatch of identity, mode, length range or ratio against the version counts as a stale
    // choice, before any input is looked at.
    if (request.workflowID != workflow.workflowID || request.version != workflow.version ||
        !workflow.modes().contains(request.mode) || request.duration < workflow.secondsMinimum ||
        request.duration > workflow.secondsMaximum || !workflow.ratios.contains(request.ratio))
        return K5Problem{orloStaleChoice};

    const QList<K5OrloRole> taken = K5OrloModes::roles(request.mode);
    QHash<K5OrloRole, QList<K5OrloAttachment>> byRole;
    // Each input's role must be fed by the mode and have a slot in this version; inputs are
    // grouped by role for the per-slot counts below.
    for (const K5OrloAttachment &input : request.inputs) {
        if (!taken.contains(input.role) || !workflow.mediaSlots.contains(input.role))
            return K5Problem{orloRoleMismatch};
        byRole[input.role].append(input);
    }
    // References mode needs at least one input of some reference role, whatever the slot minimums
    // say.
    if (request.mode == K5OrloMode::references && request.inputs.isEmpty())
        return K5Problem{orloRoleMismatch};
    // The optional cap counts inputs across all roles together.
    if (workflow.totalItems && request.inputs.size() > *workflow.totalItems)
        return K5Problem{u"配方的参考素材合计最多 "_s + QString::number(*workflow.totalItems) +
                         u" 份。"_s};

    // Every slot of the version is checked, including slots the mode does not feed; those hold no
    // items here, so they pass only when their minimum is zero.
    for (const K5OrloMediaSlot &slot : workflow.mediaSlots) {
        const QList<K5OrloAttachment> items = byRole.value(slot.role);
        // A frame slot the mode feeds needs at least one item whatever its declared minimum; e.g.
        // frames mode with a first-frame slot of minimum 0 and maximum 1 requires 1, and the
        // sentence reads 1–1.
        qint64 required = slot.minimum;
        if (taken.contains(slot.role) &&
            (slot.role == K5OrloRole::first || slot.role == K5OrloRole::last))
            required = 1;
        const qint64 count = items.size();
        if (count < required || count > slot.maximum)
            return K5Problem{slot.label + u"需要 "_s + QString::number(required) + QChar(0x2013) +
                             QString::number(slot.maximum) + u" 份。"_s};
        // Summed durations may exceed the cap by up to 0.00001 s to absorb rounding: a cap of 15
        // accepts 15.000004 but refuses 15.0001.
        const auto total = slot.limits.constFind(u"maximum_total_duration_seconds"_s);
        if (total != slot.limits.constEnd()) {
            double sum = 0;
            for (const K5OrloAttachment &item : items)
                sum += item.duration;
            if (*total + 0.00001 < sum)
                return K5Problem{slot.label + u"合计不能超过 "_s + secondsText(*total) +
                                 u" 秒。"_s};
        }
        // Each item must also meet the slot's per-item pixel and duration limits; the first
        // failing item ends the check.
        for (const K5OrloAttachment &item : items)
            if (!orloFitsLimits(item, slot.limits))
                return K5Problem{slot.label + u"的像素或时长不符合当前配方。"_s};
    }
    return K5Done{};
}

QCoro::Task<K5Result<K5OrloRequest>> fromArguments(QJsonObject arguments, K5OrloWorkflow workflow) {
    const QJsonValue id = arguments.value("workflow_id"_L1);
    const QJsonValue version = arguments.value("workflow_version"_L1);
    const QJsonValue modeCode = arguments.value("mode"_L1);
    const QJsonValue duration = arguments.value("duration"_L1);
    const QJsonValue ratio = arguments.value("aspect_ratio"_L1);
    // The name the tool's contract declares for the list.
    const QJsonValue material = arguments.value("materials"_L1);
    // Each argument must have the exact JSON type; a wrong type and a wrong value give the same
    // mismatch sentence.
    if (!id.isString() || id.toString() != workflow.workflowID)
        co_return K5Problem{orloArgumentMismatch};
    if (!version.isString() || version.toString() != workflow.version)
        co_return K5Problem{orloArgumentMismatch};
    const std::optional<K5OrloMode> mode =
        modeCode.isString() ? K5OrloModes::fromCode(modeCode.toString()) : std::nullopt;
    if (!mode || !workflow.modes().contains(*mode))
        co_return K5Problem{orloArgumentMismatch};
    // A boolean or a numeric string is no number; 5.0 is 5, 5.5 is refused.
    const std::optional<qint64> seconds =
        duration.isDouble() ? K5Json::checkedInteger(duration) : std::nullopt;
    // The whole-second length must lie within the version's range, both ends included.
    if (!seconds || *seconds < workflow.secondsMinimum || *seconds > workflow.secondsMaximum)
        co_return K5Problem{orloArgumentMismatch};
    if (!ratio.isString() || !workflow.ratios.contains(ratio.toString()))
        co_return K5Problem{orloArgumentMismatch};
    if (!material.isArray())
        co_return K5Problem{orloArgumentMismatch};
    const QJsonArray objects = material.toArray();
    // Every material must be an object; a single other value refuses the whole request.
    for (const QJsonValue &object : objects)
        if (!object.isObject())
            co_return K5Problem{orloArgumentMismatch};

    // The allowance is the version's total cap when set, otherwise the sum of the slot maxima;
    // e.g. maxima 9, 3 and 3 allow 15 objects. This is a cheap early bound; the per-role counts
    // come next.
    qint64 allowance = 0;
    if (workflow.totalItems) {
        allowance = *workflow.totalItems;
    } else {
        for (const K5OrloMediaSlot &slot : workflow.mediaSlots)
            allowance += slot.maximum;
    }
    if (objects.size() > allowance)
        co_return K5Problem{u"素材数量超出此配方限制。"_s};

    K5OrloRequest request;
    request.workflowID = workflow.workflowID;
    request.version = workflow.version;
    request.mode = *mode;
    request.duration = *seconds;
    request.ratio = ratio.toString();

    // Every object's shape and count first, so nothing is read for a request refused anyway.
    const QList<K5OrloRole> taken = K5OrloModes::roles(*mode);
    QList<std::pair<K5OrloRole, QString>> chosen;
    QHash<K5OrloRole, qint64> counts;
    for (const QJsonValue &value : objects) {
        const QJsonObject object = value.toObject();
        const QJsonValue role = object.value("role"_L1);
        const QJsonValue path = object.value("path"_L1);
        const QStringList names = object.keys();
        // The keys are compared as a set, so an object must have exactly role and path; an extra
        // or missing key is refused.
        const QSet<QString> keys(names.begin(), names.end());
        const std::optional<K5OrloRole> named =
            role.isString() ? K5OrloRoles::fromRawValue(role.toString()) : std::nullopt;
        // The path must begin with a slash, so only absolute paths pass, and the role must be one
        // this version has a slot for and the mode feeds.
        if (keys != QSet<QString>{u"role"_s, u"path"_s} || !named ||
            !workflow.mediaSlots.contains(*named) || !taken.contains(*named) || !path.isString() ||
            !path.toString().startsWith(u'/'))
            co_return K5Problem{orloMaterialShape};
        const K5OrloMediaSlot &slot = workflow.mediaSlots[*named];
        // The per-role count is raised before the comparison, so the first object beyond the
        // slot's maximum stops the loop.
        if (++counts[*named] > slot.maximum)
            co_return K5Problem{slot.label + u"素材过多。"_s};
        chosen.append({*named, path.toString()});
    }
    // Probes run one after another in the given order, and the inputs keep that order; the first
    // failed probe's error is returned unchanged and later files are not read.
    for (const auto &[role, path] : chosen) {
        K5Result<K5OrloAttachment> attachment =
            co_await K5OrloProbe::probe(QUrl::fromLocalFile(path), role);
        if (!attachment)
            co_return attachment.error();
        request.inputs.append(attachment.value());
    }
    // Rechecks the whole request, because minimums, the references rule, total durations and
    // per-item limits need the probed values.
    K5Result<K5Done> fits = validate(request, workflow);
    if (!fits)
        co_return fits.error();
    co_return request;
}

} // namespace K5OrloCheck
