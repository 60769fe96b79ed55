/*
 * Converts the two analysis records to and from JSON objects, and checks whether a record read
 * back can be used. The helpers in the anonymous namespace split fields into required ones
 * (number, integer, numbers), whose absence rejects the record, and optional ones, where missing
 * or null read as absent and any other type rejects the record. fromJson checks only the types and
 * stops at the first bad field; isUsable then checks values, ranges and order. Dates are stored as
 * seconds from a fixed 2001-01-01 UTC reference, to the millisecond.
 */
#include "media/AnalysisRecords.h"

#include <QJsonArray>
#include <QJsonValue>

#include <climits>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// A function-local static, built once on first use; since C++11 that first initialisation is
// thread-safe.
const QDateTime &referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Dates further than this from 2001 are not dates any camera wrote (about 3,000 years).
constexpr double maxReferenceSeconds = 1e11;

std::optional<double> number(const QJsonObject &json, QLatin1StringView key) {
    const QJsonValue value = json.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

// Only whole numbers that fit in an int pass: 3.0 gives 3, while 2.5, infinity and 3e9 give none.
std::optional<int> integer(const QJsonObject &json, QLatin1StringView key) {
    const std::optional<double> value = number(json, key);
    if (!value || !std::isfinite(*value) || std::trunc(*value) != *value || *value < INT_MIN ||
        *value > INT_MAX)
        return std::nullopt;
    return int(*value);
}

// Missing and null both read as absent; any other non-number makes the record unreadable.
bool optionalNumber(const QJsonObject &json, QLatin1StringView key, std::optional<double> *out) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    *out = value.toDouble();
    return true;
}

bool optionalBool(const QJsonObject &json, QLatin1StringView key, std::optional<bool> *out) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isBool())
        return false;
    *out = value.toBool();
    return true;
}

// A missing or null date leaves `out` empty. A number outside the accepted range rejects the whole
// record instead of being dropped.
bool optionalDate(const QJsonObject &json, QLatin1StringView key, std::optional<QDateTime> *out) {
    std::optional<double> seconds;
    if (!optionalNumber(json, key, &seconds))
        return false;
    if (seconds) {
        *out = AnalysisDates::fromReferenceSeconds(*seconds);
        if (!*out)
            return false;
    }
    return true;
}

// One non-number element rejects the whole list. For float lists each double is narrowed.
template <class T> std::optional<QList<T>> numbers(const QJsonObject &json, QLatin1StringView key) {
    const QJsonValue value = json.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<T> out;
    out.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isDouble())
            return std::nullopt;
        out.append(T(item.toDouble()));
    }
    return out;
}

// The six measures are required. The two trailing {} leave aesthetic and utility empty until the
// optional readers fill them; a wrongly typed one makes the sample unreadable.
std::optional<ClipAnalysis::Sample> sampleFromJson(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const auto time = number(json, "time"_L1);
    const auto luma = number(json, "luma"_L1);
    const auto sharpness = number(json, "sharpness"_L1);
    const auto motion = number(json, "motion"_L1);
    const auto color = number(json, "color"_L1);
    const auto faces = integer(json, "faces"_L1);
    if (!time || !luma || !sharpness || !motion || !color || !faces)
        return std::nullopt;
    ClipAnalysis::Sample sample{*time, *luma, *sharpness, *motion, *color, *faces, {}, {}};
    if (!optionalNumber(json, "aesthetic"_L1, &sample.aesthetic) ||
        !optionalBool(json, "utility"_L1, &sample.utility))
        return std::nullopt;
    return sample;
}

bool isFiniteNumber(double value) { return std::isfinite(value); }

} // namespace

// Works in whole milliseconds, then divides: 2001-01-01 00:00:01.500 UTC gives 1500 ms, which is
// 1.5.
double AnalysisDates::toReferenceSeconds(const QDateTime &date) {
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

// Non-finite and far-off values give none. Otherwise the value is rounded to the nearest
// millisecond: 1.0006 becomes 1000.6, which rounds to 1001 ms.
std::optional<QDateTime> AnalysisDates::fromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxReferenceSeconds)
        return std::nullopt;
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

// Absent optionals are left out rather than written as null, and `created` only when set, so
// fromJson reads them back as absent.
QJsonObject ClipAnalysis::toJson() const {
    QJsonArray list;
    for (const Sample &s : samples) {
        QJsonObject sample{{"time"_L1, s.time},           {"luma"_L1, s.luma},
                           {"sharpness"_L1, s.sharpness}, {"motion"_L1, s.motion},
                           {"color"_L1, s.color},         {"faces"_L1, s.faces}};
        if (s.aesthetic)
            sample.insert("aesthetic"_L1, *s.aesthetic);
        if (s.utility)
            sample.insert("utility"_L1, *s.utility);
        list.append(sample);
    }
    QJsonObject json{{"duration"_L1, duration}, {"samples"_L1, list}};
    if (created)
        json.insert("created"_L1, AnalysisDates::toReferenceSeconds(*created));
    return json;
}

// Samples are read in array order and any unreadable one rejects the whole record; keys not named
// here are ignored.
std::optional<ClipAnalysis> ClipAnalysis::fromJson(const QJsonObject &json) {
    const auto duration = number(json, "duration"_L1);
    const QJsonValue samples = json.value("samples"_L1);
    if (!duration || !samples.isArray())
        return std::nullopt;
    ClipAnalysis analysis;
    analysis.duration = *duration;
    if (!optionalDate(json, "created"_L1, &analysis.created))
        return std::nullopt;
    for (const QJsonValue &value : samples.toArray()) {
        const auto sample = sampleFromJson(value);
        if (!sample)
            return std::nullopt;
        analysis.samples.append(*sample);
    }
    return analysis;
}

// Times must never decrease, but equal times pass: 0, 1, 1 is accepted, while 0, 2, 1 fails.
// Utility is not checked here.
bool ClipAnalysis::isUsable() const {
    if (!isFiniteNumber(duration) || duration <= 0 || samples.isEmpty())
        return false;
    double before = -INFINITY;
    for (const Sample &s : samples) {
        if (!isFiniteNumber(s.time) || !isFiniteNumber(s.luma) || !isFiniteNumber(s.sharpness) ||
            !isFiniteNumber(s.motion) || !isFiniteNumber(s.color) || s.faces < 0 ||
            (s.aesthetic && !isFiniteNumber(*s.aesthetic)) || s.time < before)
            return false;
        before = s.time;
    }
    return true;
}

// Energies are widened to double, because JSON numbers are doubles.
QJsonObject MusicAnalysis::toJson() const {
    QJsonArray beatList;
    for (const double t : beats)
        beatList.append(t);
    QJsonArray energyList;
    for (const float e : energy)
        energyList.append(double(e));
    return QJsonObject{{"duration"_L1, duration},
                       {"bpm"_L1, bpm},
                       {"beats"_L1, beatList},
                       {"barPhase"_L1, barPhase},
                       {"energy"_L1, energyList}};
}

// The energy count is not compared with the beat count here; isUsable does that.
std::optional<MusicAnalysis> MusicAnalysis::fromJson(const QJsonObject &json) {
    const auto duration = number(json, "duration"_L1);
    const auto bpm = number(json, "bpm"_L1);
    const auto barPhase = integer(json, "barPhase"_L1);
    auto beats = numbers<double>(json, "beats"_L1);
    auto energy = numbers<float>(json, "energy"_L1);
    if (!duration || !bpm || !barPhase || !beats || !energy)
        return std::nullopt;
    return MusicAnalysis{*duration, *bpm, std::move(*beats), *barPhase, std::move(*energy)};
}

// Keeps bpm within (0, 1000], so beatLength stays finite: 120 bpm passes and gives 0.5 s per beat,
// while 0 bpm fails. It also requires one energy per beat and a bar phase from 0 to 3.
bool MusicAnalysis::isUsable() const {
    if (!isFiniteNumber(duration) || duration <= 0 || !isFiniteNumber(bpm) || bpm <= 0 ||
        bpm > 1000 || barPhase < 0 || barPhase > 3 || energy.size() != beats.size())
        return false;
    double before = -INFINITY;
    for (const double t : beats) {
        if (!isFiniteNumber(t) || t < before)
            return false;
        before = t;
    }
    for (const float e : energy) {
        if (!std::isfinite(e))
            return false;
    }
    return true;
}
