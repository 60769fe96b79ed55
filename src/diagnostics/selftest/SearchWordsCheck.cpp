/*
 * Runs table-driven search-word probes against tag lists built from names and folds them into one
 * report line. Each row's verdict is stored under its group, and once a group's flag turns false
 * its later rows are not asked. A separate probe merges timed observations into a tag list, then
 * checks the merged times and two matches. The synonym table must hold more than 100 entries.
 */
#include "diagnostics/selftest/SearchWordsCheck.h"

#include "diagnostics/ReportText.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

const QList<SearchWordRow> &searchWordRows() {
    // Rows whose matches is false hold words that must not match the tags; for example, parking
    // must not match park.
    static const QList<SearchWordRow> rows{
        {u"ride"_s, {u"rollercoaster"_s}, u"ride"_s, true},
        {u"ride"_s, {u"amusement park"_s}, u"rides"_s, true},
        {u"ride"_s, {u"carousel"_s}, u"ride"_s, true},
        {u"everyday"_s, {u"celebration"_s}, u"party"_s, true},
        {u"everyday"_s, {u"cityscape"_s}, u"city"_s, true},
        {u"everyday"_s, {u"surfing"_s}, u"waves"_s, true},
        {u"unchanged"_s, {u"dog"_s}, u"puppy"_s, true},
        {u"unchanged"_s, {u"dog"_s}, u"ride"_s, false},
        {u"unchanged"_s, {u"rollercoaster"_s}, u"laughing"_s, false},
        {u"vehicle"_s, {u"car"_s}, u"vehicle"_s, true},
        {u"vehicle"_s, {u"boat"_s}, u"vehicles"_s, true},
        {u"vehicle"_s, {u"airplane"_s}, u"vehicle"_s, true},
        {u"vehicle"_s, {u"bus"_s}, u"vehicle"_s, true},
        {u"feelings"_s, {u"laughter"_s}, u"laughing"_s, true},
        {u"feelings"_s, {u"smile"_s}, u"smiling"_s, true},
        {u"feelings"_s, {u"smiles"_s}, u"happy"_s, true},
        {u"feelings"_s, {u"helicopter"_s}, u"vehicle"_s, true},
        {u"feelings"_s, {u"parking"_s}, u"park"_s, false},
    };
    return rows;
}

SceneTags namedTags(const QStringList &names) {
    QList<SceneTags::Tag> tags;
    for (const QString &name : names)
        tags.append({name, 0.9, {}});
    return SceneTags(tags);
}

TagMatcher sceneTagMatcher() {
    return [](const SceneTags &tags, const QString &word) { return tags.matches(word, false); };
}

CheckLine searchWordsCheck(const TagMatcher &matches) {
    QHash<QString, bool> groups;
    for (const SearchWordRow &row : searchWordRows()) {
        auto it = groups.find(row.group);
        // The first row of a group starts its flag at true, so a group passes only when every row
        // asked gave the expected answer.
        if (it == groups.end())
            it = groups.insert(row.group, true);
        if (*it)
            *it = matches(namedTags(row.tags), row.word) == row.matches;
    }

    SceneTags seen = namedTags({u"people"_s});
    // The merge adds car at 1.5 and 3 seconds to a list holding only people; the probe then
    // expects the car tag's times to be exactly {1.5, 3}, in that order.
    seen.merge({{1.5, {u"car"_s, u"laughing"_s}}, {3, {u"car"_s}}});
    bool carTimes = false;
    for (const SceneTags::Tag &tag : seen.tags())
        if (tag.name == u"car"_s) {
            carTimes = tag.times == QList<double>{1.5, 3};
            break;
        }
    const bool described = carTimes && matches(seen, u"vehicle"_s) && matches(seen, u"laughter"_s);
    const qsizetype labels = SceneTags::synonyms().size();

    // A group with no rows reads false, so a table missing any of the six groups fails the check.
    const auto flag = [&](const QString &group) { return groups.value(group, false); };
    const bool passed = flag(u"ride"_s) && flag(u"vehicle"_s) && flag(u"feelings"_s) && described &&
                        flag(u"everyday"_s) && flag(u"unchanged"_s) && labels > 100;
    return {passed, u"SEARCH WORDS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" ride="_s +
                        ReportText::flag(flag(u"ride"_s)) + u" vehicle="_s +
                        ReportText::flag(flag(u"vehicle"_s)) + u" feelings="_s +
                        ReportText::flag(flag(u"feelings"_s)) + u" described="_s +
                        ReportText::flag(described) + u" everyday="_s +
                        ReportText::flag(flag(u"everyday"_s)) + u" unchanged="_s +
                        ReportText::flag(flag(u"unchanged"_s)) + u" labels="_s +
                        QString::number(labels)};
}

} // namespace SelfTest
