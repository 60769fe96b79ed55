// SEARCH WORDS: search words against scene tags: related words, singular and plural forms,
// other forms of a word, frame observations merged into a tag list, and words that must not
// match. Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "media/SceneTags.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace SelfTest {

struct SearchWordRow {
    QString group;
    QStringList tags;
    QString word;
    bool matches = false;
};
// The rows in the order they are asked; each group stops at its first failing row.
const QList<SearchWordRow> &searchWordRows();

// One tag per name at confidence 0.9, seen at no time.
SceneTags namedTags(const QStringList &names);

// Whether a tag list matches a word (no prefix matching); SceneTags' own rule by default.
using TagMatcher = std::function<bool(const SceneTags &, const QString &)>;
TagMatcher sceneTagMatcher();

CheckLine searchWordsCheck(const TagMatcher &matches = sceneTagMatcher());

} // namespace SelfTest
