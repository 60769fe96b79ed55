/*
 * Keeps a list of tags (name, confidence, sighting times) and a derived flat word list that every
 * search runs over. indexWords turns each tag's name words, and the synonyms of its whole name,
 * into entries that carry the tag's index, the singular form and, from 5 letters, the stem. The
 * constructor and merge() rebuild that list, so it always follows m_tags. matches() and times()
 * bring the typed word to the same forms and compare it entry by entry through wordMatches. The
 * list sits behind a shared pointer to const, so copies share one list until either of them
 * rebuilds.
 */
#include "media/SceneTags.h"

#include <QJsonArray>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Indexing at once lets a freshly made value answer searches; a default-made value has no word
// list, and its searches find nothing.
SceneTags::SceneTags(QList<Tag> tags) : m_tags(std::move(tags)) { indexWords(); }

// A new list is built and then swapped in, so a list that a copy still shares is never changed
// under it. Entries come tag by tag, name words before synonyms, so all words of one tag sit next
// to each other; times() relies on that. For "swimming pool" the entries are "swimming" (stem
// "swimm"), "pool" (no stem), then the synonyms "pool" and "swim".
void SceneTags::indexWords() {
    auto words = std::make_shared<QList<Word>>();
    for (qsizetype i = 0; i < m_tags.size(); ++i) {
        const auto add = [&](const QString &w) {
            // Words under 5 letters get an empty stem, which never matches, because wordMatches
            // only compares stems when the query's stem is non-empty.
            words->append({i, w, singular(w), w.size() >= 5 ? stem(w) : QString()});
        };
        for (const QString &w : m_tags[i].name.split(u' ', Qt::SkipEmptyParts))
            add(w);
        // Looked up by the exact whole name, case included; a name missing from the table adds no
        // words.
        for (const QString &w : synonyms().value(m_tags[i].name))
            add(w);
    }
    m_words = std::move(words);
}

// Prefix matching looks only at the word as written, not its singular. "laughing" and a tag word
// "laughter" both stem to "laugh", so they match; "swim" with prefix matches "swimming".
bool SceneTags::wordMatches(const Word &w, const QString &q, const QString &qStem, bool prefix) {
    return w.text == q || w.singular == q || (prefix && w.text.startsWith(q)) ||
           (!qStem.isEmpty() && w.stem == qStem);
}

// Each matching tag is added once, even when several of its words match: a tag's words are
// consecutive, so remembering the last tag index is enough. For "amusement park", the query
// "amusement" hits the name word and later the synonym "amusement", but only the first hit adds
// the tag.
QList<SceneTags::Tag> SceneTags::times(const QString &word) const {
    QList<Tag> out;
    const QString q = singular(word.toLower());
    // Queries under 2 letters, and a value with no word list, give an empty result.
    if (q.size() < 2 || !m_words)
        return out;
    // The query gets a stem under the same 5-letter rule as the stored words, so both sides are
    // cut alike.
    const QString qStem = q.size() >= 5 ? stem(q) : QString();
    qsizetype last = -1;
    for (const Word &w : *m_words) {
        if (w.tag != last && wordMatches(w, q, qStem, false)) {
            out.append(m_tags[w.tag]);
            last = w.tag;
        }
    }
    return out;
}

// Sorts a copy, strongest first. A limit above the tag count gives all names, and zero or a
// negative limit gives none.
QStringList SceneTags::topNames(qsizetype limit) const {
    QList<Tag> sorted = m_tags;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Tag &a, const Tag &b) { return a.confidence > b.confidence; });
    QStringList names;
    for (qsizetype i = 0; i < std::min(limit, sorted.size()); ++i)
        names.append(sorted[i].name);
    return names;
}

// Names are compared exactly, case included, by a linear search. A time already on the tag,
// compared as an exact double, is not added again. Example: sightings {1.5: "dog", "dog"} then
// {1.5: "dog"} on an empty value give one tag "dog" with confidence 0.6 and times [1.5].
void SceneTags::merge(const QList<Sighting> &sightings) {
    for (const Sighting &s : sightings) {
        QStringList names = s.names;
        names.removeDuplicates();
        for (const QString &name : names) {
            const auto it = std::find_if(m_tags.begin(), m_tags.end(),
                                         [&](const Tag &t) { return t.name == name; });
            if (it == m_tags.end())
                m_tags.append({name, 0.6, {s.time}});
            else if (!it->times.contains(s.time))
                it->times.append(s.time);
        }
    }
    indexWords();
}

// All or nothing: one malformed entry, or a missing or non-array "tags", rejects the whole object.
// An empty array gives a value with no tags.
std::optional<SceneTags> SceneTags::fromJson(const QJsonObject &object) {
    const QJsonValue list = object.value(u"tags"_s);
    if (!list.isArray())
        return std::nullopt;
    QList<Tag> tags;
    for (const QJsonValue &v : list.toArray()) {
        // A non-object entry converts to an empty object here, whose "name" then fails the check
        // below.
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(u"name"_s), confidence = o.value(u"confidence"_s),
                         times = o.value(u"times"_s);
        // Qt holds every JSON number as a double, so integer confidences and times pass isDouble.
        if (!v.isObject() || !name.isString() || !confidence.isDouble() || !times.isArray())
            return std::nullopt;
        Tag tag{name.toString(), confidence.toDouble(), {}};
        for (const QJsonValue &t : times.toArray()) {
            if (!t.isDouble())
                return std::nullopt;
            tag.times.append(t.toDouble());
        }
        tags.append(std::move(tag));
    }
    return SceneTags(std::move(tags));
}

// Writes the same shape fromJson reads, tags and times in stored order, so reading this object
// back gives an equal value.
QJsonObject SceneTags::toJson() const {
    QJsonArray list;
    for (const Tag &tag : m_tags) {
        QJsonArray times;
        for (double t : tag.times)
            times.append(t);
        list.append(QJsonObject{
            {u"name"_s, tag.name}, {u"confidence"_s, tag.confidence}, {u"times"_s, times}});
    }
    return {{u"tags"_s, list}};
}

// Drops one trailing "s" only from words of 4 or more letters not ending in "ss": "cars" gives
// "car", while "gas" stays.
QString SceneTags::singular(const QString &word) {
    if (word.size() >= 4 && word.endsWith(u's') && !word.endsWith(u"ss"_s))
        return word.chopped(1);
    return word;
}

// Only the first suffix in list order that leaves more than 3 letters is cut. Because "ers" and
// "ter" come before "er", "dancers" loses "ers" and "laughter" loses "ter". A final "e" then goes
// when 5 or more letters remain. Example: "running" gives "runn".
QString SceneTags::stem(const QString &word) {
    QString w = word;
    for (const QString &suffix :
         {u"ing"_s, u"ter"_s, u"ers"_s, u"er"_s, u"ed"_s, u"es"_s, u"s"_s}) {
        if (w.endsWith(suffix) && w.size() > suffix.size() + 3) {
            w.chop(suffix.size());
            break;
        }
    }
    if (w.endsWith(u'e') && w.size() >= 5)
        w.chop(1);
    return w;
}

bool SceneTags::sameStem(const QString &a, const QString &b) {
    return a.size() >= 5 && b.size() >= 5 && stem(a) == stem(b);
}

// Same normalisation as times(); true as soon as any stored word matches, so with `prefix` the
// query "swim" finds a tag named "swimming pool".
bool SceneTags::matches(const QString &word, bool prefix) const {
    const QString q = singular(word.toLower());
    if (q.size() < 2 || !m_words)
        return false;
    const QString qStem = q.size() >= 5 ? stem(q) : QString();
    return std::any_of(m_words->cbegin(), m_words->cend(),
                       [&](const Word &w) { return wordMatches(w, q, qStem, prefix); });
}

const QList<std::pair<QString, QStringList>> &SceneTags::synonymRows() {
    static const QList<std::pair<QString, QStringList>> rows = {
        {u"portal"_s, {u"door"_s, u"doorway"_s, u"entrance"_s, u"gate"_s}},
        {u"conveyance"_s, {u"vehicle"_s, u"transport"_s}},
        {u"people"_s,
         {u"person"_s, u"man"_s, u"woman"_s, u"guy"_s, u"girl"_s, u"friends"_s, u"crowd"_s}},
        {u"adult"_s, {u"person"_s, u"man"_s, u"woman"_s, u"guy"_s, u"girl"_s}},
        {u"child"_s, {u"kid"_s, u"kids"_s, u"boy"_s, u"girl"_s, u"baby"_s}},
        {u"structure"_s, {u"building"_s, u"architecture"_s}},
        {u"housing"_s, {u"house"_s, u"home"_s, u"building"_s}},
        {u"building"_s, {u"house"_s}},
        {u"sky"_s, {u"clouds"_s}},
        {u"water body"_s, {u"water"_s, u"lake"_s, u"sea"_s, u"ocean"_s}},
        {u"swimming pool"_s, {u"pool"_s, u"swim"_s}},
        {u"automobile"_s, {u"car"_s, u"vehicle"_s}},
        {u"vehicle"_s, {u"car"_s}},
        {u"aircraft"_s, {u"plane"_s, u"airplane"_s, u"helicopter"_s, u"vehicle"_s}},
        {u"rotorcraft"_s, {u"helicopter"_s, u"vehicle"_s}},
        {u"foliage"_s, {u"plants"_s, u"leaves"_s, u"trees"_s}},
        {u"plant"_s, {u"plants"_s, u"greenery"_s}},
        {u"food"_s, {u"meal"_s, u"eating"_s, u"dinner"_s, u"lunch"_s, u"breakfast"_s}},
        {u"drink"_s, {u"drinks"_s, u"cocktail"_s, u"bar"_s}},
        {u"nightclub"_s, {u"club"_s, u"party"_s}},
        {u"concert"_s, {u"gig"_s, u"show"_s, u"music"_s, u"festival"_s}},
        {u"selfie"_s, {u"vlog"_s, u"talking"_s}},
        {u"sunset sunrise"_s, {u"sunset"_s, u"sunrise"_s, u"golden hour"_s}},
        {u"snow"_s, {u"winter"_s}},
        {u"beach"_s, {u"sand"_s, u"ocean"_s, u"sea"_s}},
        {u"dog"_s, {u"puppy"_s}},
        {u"cat"_s, {u"kitten"_s}},
        {u"rollercoaster"_s,
         {u"ride"_s, u"roller"_s, u"coaster"_s, u"theme park"_s, u"amusement"_s}},
        {u"carousel"_s, {u"ride"_s, u"merry"_s}},
        {u"ferris wheel"_s, {u"ride"_s}},
        {u"amusement park"_s,
         {u"ride"_s, u"theme"_s, u"fair"_s, u"funfair"_s, u"carnival"_s, u"amusement"_s}},
        {u"fairground"_s, {u"ride"_s, u"fair"_s, u"funfair"_s, u"carnival"_s}},
        {u"go kart"_s, {u"ride"_s, u"karting"_s, u"racing"_s, u"vehicle"_s}},
        {u"trampoline"_s, {u"jumping"_s, u"bounce"_s}},
        {u"celebration"_s, {u"party"_s, u"birthday"_s, u"celebrate"_s, u"festival"_s}},
        {u"cake"_s, {u"birthday"_s, u"dessert"_s}},
        {u"fireworks"_s, {u"celebration"_s, u"festival"_s}},
        {u"wedding"_s, {u"marriage"_s, u"ceremony"_s}},
        {u"bride"_s, {u"wedding"_s}},
        {u"graduation"_s, {u"ceremony"_s}},
        {u"crowd"_s, {u"audience"_s, u"festival"_s}},
        {u"dancing"_s, {u"dance"_s, u"dancer"_s, u"party"_s}},
        {u"breakdancing"_s, {u"dance"_s, u"dancing"_s}},
        {u"ballet dancer"_s, {u"dance"_s, u"dancing"_s}},
        {u"karaoke"_s, {u"singing"_s, u"sing"_s}},
        {u"microphone"_s, {u"singing"_s, u"speech"_s, u"podcast"_s}},
        {u"musical instrument"_s, {u"music"_s, u"band"_s}},
        {u"guitar"_s, {u"music"_s, u"band"_s}},
        {u"piano"_s, {u"music"_s}},
        {u"drum"_s, {u"music"_s, u"band"_s}},
        {u"sport"_s, {u"sports"_s, u"game"_s, u"match"_s}},
        {u"soccer"_s, {u"football"_s, u"sports"_s, u"game"_s}},
        {u"football"_s, {u"sports"_s, u"game"_s}},
        {u"basketball"_s, {u"sports"_s, u"game"_s}},
        {u"tennis"_s, {u"sports"_s}},
        {u"golf"_s, {u"sports"_s}},
        {u"stadium"_s, {u"arena"_s, u"game"_s, u"match"_s}},
        {u"skateboarding"_s, {u"skate"_s, u"skating"_s, u"skateboard"_s}},
        {u"cycling"_s, {u"bike"_s, u"biking"_s, u"bicycle"_s, u"riding"_s}},
        {u"bicycle"_s, {u"bike"_s, u"vehicle"_s}},
        {u"motorcycle"_s, {u"motorbike"_s, u"bike"_s, u"riding"_s, u"vehicle"_s}},
        {u"hiking"_s, {u"hike"_s, u"trail"_s, u"walk"_s}},
        {u"mountain"_s, {u"hills"_s}},
        {u"forest"_s, {u"woods"_s, u"trees"_s}},
        {u"park"_s, {u"outdoors"_s}},
        {u"cityscape"_s, {u"city"_s, u"skyline"_s, u"downtown"_s, u"urban"_s}},
        {u"skyscraper"_s, {u"city"_s, u"tower"_s, u"downtown"_s}},
        {u"street"_s, {u"city"_s, u"road"_s}},
        {u"night sky"_s, {u"stars"_s}},
        {u"waterfall"_s, {u"falls"_s}},
        {u"ocean"_s, {u"sea"_s, u"water"_s}},
        {u"lake"_s, {u"water"_s}},
        {u"river"_s, {u"water"_s, u"stream"_s}},
        {u"surfing"_s, {u"surf"_s, u"waves"_s}},
        {u"diving"_s, {u"scuba"_s, u"underwater"_s}},
        {u"snorkeling"_s, {u"snorkel"_s, u"underwater"_s}},
        {u"swimming"_s, {u"swim"_s}},
        {u"skiing"_s, {u"ski"_s, u"winter"_s}},
        {u"snowboarding"_s, {u"snowboard"_s, u"snow"_s, u"winter"_s}},
        {u"jetski"_s, {u"jet"_s, u"water"_s, u"vehicle"_s}},
        {u"boat"_s, {u"boating"_s, u"sailing"_s, u"vehicle"_s}},
        {u"sailboat"_s, {u"sailing"_s, u"boat"_s, u"vehicle"_s}},
        {u"yacht"_s, {u"boat"_s, u"sailing"_s, u"vehicle"_s}},
        {u"cruise ship"_s, {u"cruise"_s, u"boat"_s, u"vehicle"_s}},
        {u"kayak"_s, {u"kayaking"_s, u"paddling"_s, u"vehicle"_s}},
        {u"canoe"_s, {u"paddling"_s, u"boat"_s, u"vehicle"_s}},
        {u"camping"_s, {u"camp"_s, u"tent"_s, u"outdoors"_s}},
        {u"tent"_s, {u"camping"_s}},
        {u"fire"_s, {u"campfire"_s, u"bonfire"_s}},
        {u"airplane"_s, {u"plane"_s, u"flight"_s, u"flying"_s, u"vehicle"_s}},
        {u"airport"_s, {u"flight"_s, u"travel"_s}},
        {u"train"_s, {u"railway"_s, u"travel"_s, u"vehicle"_s}},
        {u"restaurant"_s, {u"dinner"_s, u"eating"_s, u"dining"_s}},
        {u"coffee"_s, {u"cafe"_s}},
        {u"cocktail"_s, {u"drinks"_s, u"bar"_s}},
        {u"wine"_s, {u"drinks"_s}},
        {u"beer"_s, {u"drinks"_s, u"bar"_s}},
        {u"museum"_s, {u"gallery"_s, u"art"_s}},
        {u"painting"_s, {u"art"_s}},
        {u"monument"_s, {u"landmark"_s, u"sightseeing"_s}},
        {u"statue"_s, {u"landmark"_s, u"sculpture"_s}},
        {u"castle"_s, {u"landmark"_s}},
        {u"ruins"_s, {u"landmark"_s, u"history"_s}},
        {u"zoo"_s, {u"animals"_s}},
        {u"aquarium"_s, {u"fish"_s, u"animals"_s}},
        {u"horse"_s, {u"riding"_s}},
        {u"baby"_s, {u"newborn"_s, u"infant"_s}},
        {u"teen"_s, {u"teenager"_s}},
        {u"yoga"_s, {u"workout"_s, u"exercise"_s, u"stretching"_s}},
        {u"screenshot"_s, {u"screen"_s, u"recording"_s}},
        {u"laptop"_s, {u"computer"_s, u"screen"_s}},
        {u"playground"_s, {u"kids"_s}},
        {u"garden"_s, {u"flowers"_s, u"plants"_s}},
        {u"car"_s, {u"vehicle"_s}},
        {u"laughter"_s, {u"laughing"_s, u"laugh"_s, u"funny"_s}},
        {u"smiles"_s, {u"smiling"_s, u"smile"_s, u"happy"_s}},
        {u"smile"_s, {u"smiling"_s, u"happy"_s}},
        {u"excitement"_s, {u"excited"_s, u"happy"_s}},
        {u"fun"_s, {u"happy"_s, u"funny"_s}},
        {u"bus"_s, {u"vehicle"_s}},
        {u"truck"_s, {u"vehicle"_s}},
        {u"semi truck"_s, {u"vehicle"_s}},
        {u"police car"_s, {u"vehicle"_s}},
        {u"formula one car"_s, {u"vehicle"_s}},
        {u"helicopter"_s, {u"vehicle"_s}},
    };
    return rows;
}

// Built once from the rows. QHash::insert replaces, so if a label is written twice, the later
// row's words are the ones looked up.
const QHash<QString, QStringList> &SceneTags::synonyms() {
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> t;
        for (const auto &[label, words] : synonymRows())
            t.insert(label, words);
        return t;
    }();
    return table;
}
