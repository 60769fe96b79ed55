/*
 * Tests K5Shot and the project helpers around it. Covered are JSON coding, shot and clip lookup,
 * the draft revision digest, guarded draft saving with its numbered version archive, merging
 * histories, the history reply, verification of a submitted draft against the saved file, the
 * cut-in length and summary line, and checksum normalisation in an adoption expectation. Helpers
 * build shots with one fixed id, provenance spans of a reference file, and takes of a chosen
 * length.
 */
#include "ModelFixtures.h"

#include "model/K5ShotProject.h"
#include "model/SavedDocument.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace k5shottest {

// Used both as the shot id and as the origin's batchID, so written id text can be compared with
// one literal.
const QUuid fixedID = *json::parseUuid(u"11111111-2222-3333-4444-555555555555"_s);

K5Shot newShot(const QString &title = u"开场"_s, const QString &prompt = {},
               std::optional<double> planned = std::nullopt) {
    K5Shot s;
    s.id = fixedID;
    s.title = title;
    s.prompt = prompt;
    s.plannedSeconds = planned;
    return s;
}

K5Shot decoded(const QJsonObject &o) { return K5Shot::fromJson(json::Reader(o)); }

// A reference provenance covering [start, end) of one file.
K5ReferenceOrigin spanOrigin(double start, double end) {
    return {{u"/films/ref.mp4"_s, 5000, 800000000.25, QString(64, u'a')},
            start,
            end,
            0.2,
            u"keep"_s,
            u"replace"_s,
            u"本地模板"_s,
            fixedID,
            800000100.5};
}

// Expects the call to fail and returns the refusal text it left behind.
QString problemText(const std::function<bool(K5Problem *)> &call) {
    K5Problem p;
    EXPECT_FALSE(call(&p));
    return p.errorDescription;
}

// A shot saved once more with a new title.
K5Shot saved(K5Shot s, const QString &title,
             const std::optional<QUuid> &restoredFrom = std::nullopt) {
    // Saves against the shot's current revision, keeping prompt and plan. A refusal fails the
    // test; the changed copy is returned.
    EXPECT_TRUE(s.saveDraft(title, s.prompt, s.plannedSeconds, s.draftRevision(), restoredFrom));
    return s;
}

MediaAsset take(double seconds, MediaKind kind = MediaKind::video, bool audio = true) {
    MediaAsset a;
    a.path = u"/takes/take.mp4"_s;
    a.name = u"take"_s;
    a.kind = kind;
    a.duration = seconds;
    a.width = 1280;
    a.height = 720;
    a.fps = 30;
    a.hasAudio = audio;
    return a;
}

// A project at `fps` with one shot, bound to `clip` when given.
Project withShot(const K5Shot &shot, double fps = 30) {
    Project p;
    p.fps = fps;
    p.k5Shots = SharedList<K5Shot>{shot};
    return p;
}

} // namespace k5shottest

using namespace k5shottest;

// A minimal shot writes only its three required keys. Keys the record does not know are dropped
// when it is written again.
TEST(K5ShotRecord, ThreeKeysRoundTripAndUnknownKeysAreDropped) {
    const K5Shot s = newShot(u"A"_s, u"p"_s);
    const QJsonObject written = s.toJson();
    EXPECT_EQ(written.keys(), (QStringList{u"id"_s, u"prompt"_s, u"title"_s}));
    EXPECT_EQ(written.value("id"_L1).toString(), u"11111111-2222-3333-4444-555555555555"_s);
    EXPECT_EQ(decoded(written), s);

    QJsonObject extra = written;
    extra.insert("mood"_L1, u"calm"_s);
    EXPECT_EQ(decoded(extra).toJson(), written);
}

TEST(K5ShotRecord, EveryFieldRoundTripsAndRequiredKeysAreRequired) {
    // Saving once fills the archive, head and write token. Together with clip, candidate and
    // provenance, every key is then present.
    K5Shot s = saved(newShot(u"A"_s, u"p"_s, 5), u"B"_s);
    s.clipID = QUuid::createUuid();
    s.adoptedCandidateID = QUuid::createUuid();
    s.referenceReview = spanOrigin(1.5, 4);
    EXPECT_EQ(s.toJson().size(), 10);
    EXPECT_EQ(decoded(s.toJson()), s);
    // The first archive entry is the creation state, which was never saved, so it has no date.
    EXPECT_FALSE(s.toJson().value("draftArchive"_L1).toArray()[0].toObject().contains("savedAt"_L1))
        << "the creation state has no save date";

    // Each required key is checked twice: missing, and present with a number instead of text.
    for (const char *key : {"id", "title", "prompt"}) {
        QJsonObject o = s.toJson();
        o.remove(QLatin1StringView(key));
        EXPECT_FALSE(decodeRecord<K5Shot>(o)) << key;
        o.insert(QLatin1StringView(key), 5);
        EXPECT_FALSE(decodeRecord<K5Shot>(o)) << key << " of the wrong type";
    }
}

// A typed provenance is written with the batch id as text and the size as an integer. Raw
// provenance from before typing is not decoded. It is kept in unreadReferenceReview and written
// back verbatim, it yields no planned cut-in, and it is replaced once a typed value is set.
TEST(K5ShotRecord, ReferenceProvenanceIsTypedAndAnUnreadableOneIsKeptAsIs) {
    K5Shot s = newShot();
    s.referenceReview = spanOrigin(0, 2.5);
    const QJsonObject written = s.toJson().value("referenceReview"_L1).toObject();
    EXPECT_EQ(written.value("batchID"_L1).toString(), u"11111111-2222-3333-4444-555555555555"_s);
    EXPECT_EQ(written.value("source"_L1).toObject().value("bytes"_L1).toInteger(), 5000);
    EXPECT_EQ(decoded(s.toJson()).referenceReview, s.referenceReview);

    // Written before the record was typed: neither lost nor taken for provenance.
    for (const char *raw : {R"({"start": 1, "end": 2.5, "n": [1, "x", null]})",
                            R"({"source": "ref.mp4", "start": 0, "end": 1})"}) {
        QJsonObject o = newShot().toJson();
        o.insert("referenceReview"_L1, parse(raw));
        const K5Shot old = decoded(o);
        EXPECT_FALSE(old.referenceReview) << raw;
        EXPECT_EQ(old.unreadReferenceReview, parse(raw)) << raw;
        EXPECT_EQ(old.toJson(), o) << raw;
        EXPECT_FALSE(old.plannedCutInSeconds()) << raw;
        K5Shot rewritten = old;
        rewritten.referenceReview = spanOrigin(0, 1);
        EXPECT_EQ(rewritten.toJson().value("referenceReview"_L1).toObject(),
                  spanOrigin(0, 1).toJson())
            << raw;
    }
}

// k5Shots is optional: an unset list writes no key, and a missing key decodes as unset.
TEST(K5ShotRecord, ProjectListIsWrittenOnlyWhenSet) {
    Project p;
    EXPECT_FALSE(p.toJson().contains("k5Shots"_L1));
    const Project back = Project::fromJson(json::Reader(p.toJson()));
    EXPECT_FALSE(back.k5Shots);
    p.k5Shots = SharedList<K5Shot>{newShot()};
    EXPECT_EQ(p.toJson().value("k5Shots"_L1).toArray().size(), 1);
}

// k5Shot returns the first shot with the id. An unknown id gives missingShot, and an unset list
// gives nothing. k5BindableClip accepts the image clip. Solid, text and audio clips, unknown ids
// and no id all give missingClip, and a clip on a locked track gives lockedTrack.
TEST(K5ShotRecord, LookupsTakeTheFirstShotAndRefuseWhatCannotBeBound) {
    K5Shot first = newShot(u"first"_s), second = newShot(u"second"_s);
    Project p = withShot(first);
    p.k5Shots->append(second);
    EXPECT_EQ(k5Shot(p, fixedID)->title, u"first"_s);
    EXPECT_EQ(problemText(
                  [&](K5Problem *why) { return k5Shot(p, QUuid::createUuid(), why).has_value(); }),
              message(K5EditError::missingShot));
    p.k5Shots.reset();
    EXPECT_FALSE(k5Shot(p, fixedID));

    Project q;
    const QUuid image = fixtures::addClip(q, fixtures::videoTrack(q), ClipKind::image, 0, 4).id;
    const QUuid solid = fixtures::addClip(q, fixtures::videoTrack(q), ClipKind::solid, 4, 1).id;
    const QUuid text = fixtures::addClip(q, fixtures::videoTrack(q), ClipKind::text, 5, 1).id;
    const QUuid audio = fixtures::addClip(q, fixtures::audioTrack(q), ClipKind::audio, 0, 1).id;
    const QUuid locked = fixtures::addClip(q, fixtures::videoTrack(q, 1), ClipKind::video, 0, 1).id;
    q.videoTracks.edit(1).locked = true;
    struct Case {
        std::optional<QUuid> id;
        std::optional<K5EditError> refusal;
    };
    const Case cases[] = {{image, {}},
                          {solid, K5EditError::missingClip},
                          {text, K5EditError::missingClip},
                          {audio, K5EditError::missingClip},
                          {locked, K5EditError::lockedTrack},
                          {QUuid::createUuid(), K5EditError::missingClip},
                          {std::nullopt, K5EditError::missingClip}};
    for (const Case &c : cases) {
        K5Problem why;
        const auto clip = k5BindableClip(q, c.id, &why);
        EXPECT_EQ(clip.has_value(), !c.refusal)
            << json::uuidString(c.id.value_or(QUuid())).toStdString();
        if (c.refusal)
            EXPECT_EQ(why.errorDescription, message(*c.refusal));
        else
            EXPECT_EQ(clip->id, *c.id);
    }
}

// A linked audio clip must carry the picture's link id and the same asset. An unlinked picture
// matches nothing, and with two matches the first in clip order wins.
TEST(K5ShotRecord, LinkedAudioNeedsTheSameLinkAndAsset) {
    Project p;
    const QUuid asset = fixtures::addAsset(p, 10), other = fixtures::addAsset(p, 10);
    const QUuid link = QUuid::createUuid();
    Clip picture(fixtures::videoTrack(p), ClipKind::video, 0, 4);
    picture.assetID = asset;
    auto sound = [&](const std::optional<QUuid> &a, const std::optional<QUuid> &l) {
        Clip c(fixtures::audioTrack(p), ClipKind::audio, 0, 4);
        c.assetID = a;
        c.linkID = l;
        return c;
    };
    p.clips.append(sound(asset, std::nullopt));
    EXPECT_FALSE(k5LinkedAudio(p, picture)) << "no link";
    picture.linkID = link;
    p.clips.append(sound(other, link));
    EXPECT_FALSE(k5LinkedAudio(p, picture)) << "another asset";
    const Clip firstMatch = sound(asset, link);
    p.clips.append(firstMatch);
    p.clips.append(sound(asset, link));
    EXPECT_EQ(k5LinkedAudio(p, picture)->id, firstMatch.id);
}

// The list order must follow allK5EditErrors exactly, and the size check catches an error added
// without a message.
TEST(K5ShotRecord, EachErrorHasItsOwnMessage) {
    const QStringList expected = {
        u"请先打开并保存目标工程。"_s,
        u"候选所属工程与当前工程不匹配。"_s,
        u"目标镜头不存在。"_s,
        u"请将镜头绑定到一个仍存在的视频或图片片段。"_s,
        u"镜头已有片段绑定，请替换或重新绑定。"_s,
        u"此片段已绑定到其他镜头。"_s,
        u"目标视频轨已锁定。"_s,
        u"候选原片没有音轨。请改选「仅插入画面」。"_s,
        u"没有可写入的音轨。请添加或解锁音轨，或改选「仅插入画面」。"_s,
        u"该候选画面已采用，当前未链接候选原声。请在时间线中编辑音频。"_s,
        u"读取候选期间，目标镜头或片段已更改；请核对后再采用。"_s,
        u"无法读取候选视频的有效画面或时长。"_s,
        u"候选的可用画面不足以保留片段的源入点、速度和时长。"_s,
        u"采用此候选会改变已有转场的画面或声音长度。"_s,
        u"此片段使用旧版烘焙倒放媒体，请先解除旧倒放再替换。"_s,
        u"镜头未成功保存到目标工程。"_s,
    };
    ASSERT_EQ(qsizetype(allK5EditErrors.size()), expected.size());
    for (size_t i = 0; i < allK5EditErrors.size(); ++i)
        EXPECT_EQ(message(allK5EditErrors[i]).toUtf8(), expected[qsizetype(i)].toUtf8()) << i;
}

// Codes are matched exactly: no case folding and no trimming, and empty text is refused. Inside a
// record, an unknown code makes the reader throw json::CodingError instead of yielding no value.
TEST(K5SemanticModes, CodesLabelsAndOrder) {
    QStringList codes, labels;
    for (const K5SemanticMode m : allK5SemanticModes) {
        codes.append(code(m));
        labels.append(label(m));
        EXPECT_EQ(semanticModeFromRaw(code(m)), m);
    }
    EXPECT_EQ(codes, (QStringList{u"T2VA"_s, u"I2VA"_s, u"L2VA"_s, u"FL2VA"_s, u"Ref2VA"_s}));
    EXPECT_EQ(labels,
              (QStringList{u"纯文字"_s, u"首帧"_s, u"尾帧"_s, u"首尾帧"_s, u"多模态参考"_s}));
    for (const QString &raw : {u"REF2VA"_s, u" Ref2VA"_s, u"ref2va"_s, u""_s})
        EXPECT_FALSE(semanticModeFromRaw(raw)) << raw.toStdString();

    // In a record: written as the quoted code, read back; another text fails the record.
    for (const K5SemanticMode m : allK5SemanticModes) {
        const QJsonObject record{{"mode"_L1, code(m)}};
        EXPECT_EQ(json::Reader(record).enumeration("mode"_L1, semanticModeFromRaw), m);
    }
    EXPECT_EQ(QJsonObject({{"mode"_L1, code(K5SemanticMode::frames)}}).value("mode"_L1),
              u"FL2VA"_s);
    EXPECT_THROW(json::Reader(QJsonObject{{"mode"_L1, u"REF2VA"_s}})
                     .enumeration("mode"_L1, semanticModeFromRaw),
                 json::CodingError);
}

// The revision is the SHA-256 hex of length-framed fields: byte count, colon, bytes. The fields
// are the id three times, the title (two CJK characters, 6 UTF-8 bytes), the empty prompt as "0:",
// and the planned-seconds field, which is also "0:" when there is no plan.
TEST(K5DraftRevision, GoldenDigests) {
    struct Case {
        std::optional<double> planned;
        QByteArray sixth; // the planned seconds' text, framed
        const char *digest;
    };
    const Case cases[] = {
        {5.0, "19:4617315517961601024",
         "195e3379192c2f15f3a7f6716742a7536926d33161c9be57bd58121c2732bdbc"},
        {0.5, "19:4602678819172646912",
         "302607fb21be777e7902c9a3f70c51ae97f0b186df871c87213c4766037d3197"},
        {std::nullopt, "0:", "bc85cc957096ef8f4c70d30c60a33953d703bd5140dc03e193849a644dbbef5b"},
    };
    const QByteArray id = "36:11111111-2222-3333-4444-555555555555";
    for (const Case &c : cases) {
        const K5Shot s = newShot(u"开场"_s, {}, c.planned);
        EXPECT_EQ(s.draftRevision().toLatin1(), QByteArray(c.digest));
        const QByteArray bytes = id + id + id + "6:" + u"开场"_s.toUtf8() + "0:" + c.sixth;
        EXPECT_EQ(s.draftRevision().toLatin1(),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
}

// The revision covers title, prompt, plan and the write token. Binding a clip, adopting a
// candidate or setting provenance leaves it unchanged.
TEST(K5DraftRevision, CoversTheDraftFieldsOnly) {
    const K5Shot s = newShot(u"开场"_s, u"harbour"_s, 5);
    const QString revision = s.draftRevision();
    K5Shot bound = s;
    bound.clipID = QUuid::createUuid();
    bound.adoptedCandidateID = QUuid::createUuid();
    bound.referenceReview = spanOrigin(1, 2);
    EXPECT_EQ(bound.draftRevision(), revision);
    K5Shot edited = s;
    edited.prompt = u"harbours"_s;
    EXPECT_NE(edited.draftRevision(), revision);
    K5Shot token = s;
    token.draftWriteID = QUuid::createUuid();
    EXPECT_NE(token.draftRevision(), revision);
}

// The revision is checked before anything else, so a stale revision is reported even with a blank
// title. A title of whitespace only is blank. Planned seconds must be positive and finite. A
// refused save leaves the shot untouched.
TEST(K5DraftSave, RefusalsInOrderLeaveTheShotAlone) {
    const K5Shot s = newShot(u"Opening"_s, u"p"_s, 5);
    const QString rev = s.draftRevision();
    const double nan = std::nan("");
    struct Case {
        const char *name;
        QString title;
        std::optional<double> planned;
        QString revision;
        QString refusal;
    };
    const Case cases[] = {
        {"stale before blank", u"  "_s, 5.0, u"0"_s, K5DraftText::staleRevision},
        {"blank", u" \n\t"_s, 5.0, rev, K5DraftText::blankTitle},
        {"zero seconds", u"T"_s, 0.0, rev, K5DraftText::badPlannedSeconds},
        {"negative seconds", u"T"_s, -1.0, rev, K5DraftText::badPlannedSeconds},
        {"NaN seconds", u"T"_s, nan, rev, K5DraftText::badPlannedSeconds},
        {"infinite seconds", u"T"_s, inf, rev, K5DraftText::badPlannedSeconds},
    };
    for (const Case &c : cases) {
        K5Shot copy = s;
        K5Problem why;
        EXPECT_FALSE(copy.saveDraft(c.title, u"p"_s, c.planned, c.revision, std::nullopt, &why))
            << c.name;
        EXPECT_EQ(why.errorDescription, c.refusal) << c.name;
        EXPECT_EQ(copy, s) << c.name;
    }
}

// A save with nothing changed does nothing, not even create the archive. The first real save
// records the creation state as version 1, with the shot id and no date. The new content becomes
// version 2, with a date, the title as typed and the plan cleared. Head and write token are then
// set.
TEST(K5DraftSave, FirstSaveStoresTheCreationStateAndTheNewVersion) {
    K5Shot s = newShot(u"Opening"_s, u"p"_s, 5);
    const QString rev = s.draftRevision();
    ASSERT_TRUE(s.saveDraft(u"Opening"_s, u"p"_s, 5.0, rev));
    EXPECT_FALSE(s.draftArchive) << "an unchanged save is no save";
    EXPECT_EQ(s.draftRevision(), rev);

    ASSERT_TRUE(s.saveDraft(u" Dawn "_s, u"p2"_s, std::nullopt, rev));
    ASSERT_EQ(s.draftArchive->size(), 2);
    const K5DraftVersion &one = (*s.draftArchive)[0], &two = (*s.draftArchive)[1];
    EXPECT_EQ(one.id, s.id);
    EXPECT_EQ(one.number, 1);
    EXPECT_EQ(one.title, u"Opening"_s);
    EXPECT_EQ(one.plannedSeconds, 5.0);
    EXPECT_FALSE(one.savedAt);
    EXPECT_EQ(two.number, 2);
    EXPECT_EQ(two.title, u" Dawn "_s) << "stored untrimmed";
    EXPECT_FALSE(two.plannedSeconds);
    EXPECT_TRUE(two.savedAt);
    EXPECT_EQ(s.draftHead, two.id);
    EXPECT_TRUE(s.draftWriteID);
    EXPECT_EQ(s.title, u" Dawn "_s);
    EXPECT_FALSE(s.plannedSeconds);
    EXPECT_NE(s.draftRevision(), rev);
}

// New numbers go one past the largest, not the last: the archive holds 1, 7, 2, so the next is 8
// and the size becomes 4. A restore appends even when the content equals the live fields, making
// 5.
TEST(K5DraftSave, NumbersGrowOverTheLargestAndARestoreAlwaysAppends) {
    K5Shot s = newShot(u"A"_s, u"p"_s);
    s.draftArchive = QList<K5DraftVersion>{{s.id, 1, u"x"_s, u"p"_s, {}, {}, {}},
                                           {QUuid::createUuid(), 7, u"A"_s, u"p"_s, {}, 1.0, {}},
                                           {QUuid::createUuid(), 2, u"y"_s, u"p"_s, {}, 2.0, {}}};
    s.draftHead = (*s.draftArchive)[1].id;
    s = saved(s, u"B"_s);
    EXPECT_EQ(s.draftArchive->back().number, 8);

    const QString before = s.draftRevision();
    s = saved(s, u"B"_s, s.id);
    EXPECT_EQ(s.draftArchive->size(), 5) << "a restore of the live content still appends";
    EXPECT_EQ(s.draftArchive->back().restoredFrom, s.id);
    EXPECT_NE(s.draftRevision(), before);
}

// When the live fields differ from the head version, a save of new content is refused with
// archiveMismatch. Saving the live content itself is an unchanged save and returns true without
// touching the shot.
TEST(K5DraftSave, LiveFieldsOutOfStepWithTheArchiveAreRefused) {
    K5Shot s = saved(newShot(u"A"_s, u"p"_s), u"B"_s);
    s.title = u"Replaced"_s; // a writer that bypassed the guarded save
    const QString rev = s.draftRevision();
    K5Shot copy = s;
    K5Problem why;
    EXPECT_FALSE(copy.saveDraft(u"C"_s, u"p"_s, std::nullopt, rev, std::nullopt, &why));
    EXPECT_EQ(why.errorDescription, K5DraftText::archiveMismatch);
    EXPECT_TRUE(copy.saveDraft(u"Replaced"_s, u"p"_s, std::nullopt, rev));
    EXPECT_EQ(copy, s);
}

// Merging takes the union of both archives, sorted by number, and keeps this shot's own live
// fields. An unset head becomes the shot id. When the heads differ, a fresh write token is made.
// When they are the same, the other shot's token is kept, so the revisions agree.
TEST(K5DraftMerge, UnionOfVersionsWithTheRestoredHead) {
    const K5Shot start = newShot(u"A"_s, u"p"_s);
    const K5Shot later = saved(start, u"B"_s);
    K5Shot restored = start;
    restored.mergeDraftHistory(later);
    ASSERT_TRUE(restored.draftArchive);
    EXPECT_EQ(restored.draftArchive->size(), 2);
    EXPECT_EQ(restored.draftHead, start.id) << "an unset head becomes explicit";
    EXPECT_NE(restored.draftWriteID, later.draftWriteID);
    EXPECT_TRUE(restored.draftWriteID);
    EXPECT_EQ(restored.title, u"A"_s);

    K5Shot same = later;
    same.draftWriteID = QUuid::createUuid();
    same.draftArchive->removeLast();
    same.draftArchive->prepend(later.draftArchive->back());
    same.mergeDraftHistory(later);
    EXPECT_EQ(same.draftWriteID, later.draftWriteID) << "same head keeps the token";
    EXPECT_EQ(same.draftArchive->front().number, 1) << "sorted by number";
    EXPECT_EQ(same.draftRevision(), later.draftRevision());
}

// Only shots present in both projects are merged. Other shots and an unset list stay as they were.
TEST(K5DraftMerge, ProjectsMergeSharedShotsOnly) {
    const K5Shot a = newShot(u"A"_s, u"p"_s);
    K5Shot b = newShot(u"B"_s, u"p"_s);
    b.id = QUuid::createUuid();
    Project restored = withShot(a);
    restored.k5Shots->append(b);
    Project current = withShot(saved(a, u"A2"_s));
    preserveK5DraftHistory(restored, current);
    EXPECT_EQ((*restored.k5Shots)[0].draftArchive->size(), 2);
    EXPECT_EQ((*restored.k5Shots)[1], b);

    Project unset;
    preserveK5DraftHistory(unset, current);
    EXPECT_FALSE(unset.k5Shots);
}

// Keys are snake_case. A shot never saved reports one version numbered 1 with the shot's own id
// and no saved_at. Dates are counted from 2001 and printed in UTC to whole seconds. Fractions are
// floored, so half a second before a midnight prints the previous second.
TEST(K5DraftHistory, ReplyListsVersionsWithDatesInUTC) {
    const K5Shot fresh = newShot(u"A"_s, u"p"_s);
    const QJsonObject reply = fresh.historyJSON();
    const QJsonArray versions = reply.value("versions"_L1).toArray();
    ASSERT_EQ(versions.size(), 1);
    const QJsonObject one = versions[0].toObject();
    EXPECT_EQ(one.value("id"_L1), reply.value("shot_id"_L1));
    EXPECT_EQ(one.value("id"_L1), reply.value("current_version_id"_L1));
    EXPECT_EQ(one.value("version"_L1).toInt(), 1);
    EXPECT_FALSE(one.contains("saved_at"_L1));
    EXPECT_EQ(reply.value("draft_revision"_L1).toString(), fresh.draftRevision());

    K5Shot s = fresh;
    // 2025-03-01T08:05:09.75Z in seconds since 2001.
    s.draftArchive =
        QList<K5DraftVersion>{{s.id, 1, u"A"_s, u"p"_s, 2.5, 762509109.75, QUuid::createUuid()}};
    const QJsonObject v = s.historyJSON().value("versions"_L1).toArray()[0].toObject();
    EXPECT_EQ(v.value("saved_at"_L1).toString(), u"2025-03-01T08:05:09Z"_s);
    EXPECT_EQ(v.value("planned_seconds"_L1).toDouble(), 2.5);
    EXPECT_TRUE(v.contains("restored_from"_L1));

    const std::pair<double, const char *> dates[] = {{-26438400.5, "2000-02-29T23:59:59Z"},
                                                     {0, "2001-01-01T00:00:00Z"},
                                                     {-978307201, "1969-12-31T23:59:59Z"},
                                                     {3129278400.9, "2100-03-01T12:00:00Z"}};
    for (const auto &[since2001, text] : dates) {
        s.draftArchive->first().savedAt = since2001;
        EXPECT_EQ(s.historyJSON().value("versions"_L1).toArray()[0].toObject().value("saved_at"_L1),
                  QString::fromLatin1(text));
    }
}

// Verification reads the file at path, not the project in memory. The project id, the shot, the
// prompt and the revision must all match what is on disk. Each of the four mismatches gives the
// same submittedMismatch message.
TEST(K5SubmittedDraft, ChecksTheDiskNotTheOpenProject) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Film.wick"_s);
    Project p = withShot(newShot(u"A"_s, u"on disk"_s));
    p.k5ProjectID = QUuid::createUuid();
    ASSERT_TRUE(SavedDocument(1, p).write(path, SavedDocument::Layout::pretty));
    const K5Shot &disk = (*p.k5Shots)[0];

    const auto ok = K5SubmittedDraft::verified(path, *p.k5ProjectID, fixedID, u"on disk"_s,
                                               disk.draftRevision());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->versionID, fixedID);
    EXPECT_EQ(ok->revision, disk.draftRevision());

    struct Case {
        const char *name;
        QUuid project;
        QUuid shot;
        QString prompt;
        std::optional<QString> revision;
    };
    const Case cases[] = {
        {"prompt edited only in the tab", *p.k5ProjectID, fixedID, u"in the tab"_s, {}},
        {"another project", QUuid::createUuid(), fixedID, u"on disk"_s, {}},
        {"missing shot", *p.k5ProjectID, QUuid::createUuid(), u"on disk"_s, {}},
        {"stale revision", *p.k5ProjectID, fixedID, u"on disk"_s, u"0"_s},
    };
    for (const Case &c : cases) {
        K5Problem why;
        EXPECT_FALSE(
            K5SubmittedDraft::verified(path, c.project, c.shot, c.prompt, c.revision, &why))
            << c.name;
        EXPECT_EQ(why.errorDescription, K5DraftText::submittedMismatch) << c.name;
    }
}

// Without a plan or span, the whole take is used, floored to whole frames: 9.99 s at 30 fps is
// 299.7 frames, so 299/30. A plan rounds up instead: 0.5 s at 25 fps is 12.5 frames, so 13 frames
// or 0.52 s. A plan longer than the take, a zero-length span, a take under one frame, fps 0 or a
// NaN length is refused.
TEST(K5CutIn, LengthsFromThePlanAndTheCandidate) {
    const QString unusable = u"镜头计划时长无效，请核对后再采用。"_s;
    const QString tooShort = u"候选可用画面短于计划剪入时长；请换原片或明确修改计划。"_s;
    struct Case {
        const char *name;
        std::optional<double> planned;
        std::optional<std::pair<double, double>> span;
        double duration, fps;
        std::optional<double> seconds;
        QString refusal;
    };
    const Case cases[] = {
        {"whole 10 s at 30", {}, {}, 10, 30, 10.0, {}},
        {"9.99 s at 30", {}, {}, 9.99, 30, 299.0 / 30, {}},
        {"0.5 s at 25 rounds up", 0.5, {}, 10, 25, 0.52, {}},
        {"0.01 s at 25 is one frame", 0.01, {}, 10, 25, 0.04, {}},
        {"plan 5 on a 4 s take", 5.0, {}, 4, 30, {}, tooShort},
        {"reference span of 0", {}, std::pair(3.0, 3.0), 10, 30, {}, unusable},
        {"reference span of 2 s", {}, std::pair(1.0, 3.0), 10, 30, 2.0, {}},
        {"0.02 s take", {}, {}, 0.02, 30, {}, message(K5EditError::shortVideo)},
        {"fps 0", {}, {}, 10, 0, {}, message(K5EditError::invalidVideo)},
        {"duration NaN", {}, {}, std::nan(""), 30, {}, message(K5EditError::invalidVideo)},
    };
    for (const Case &c : cases) {
        K5Shot s = newShot(u"A"_s, {}, c.planned);
        if (c.span)
            s.referenceReview = spanOrigin(c.span->first, c.span->second);
        K5Problem why;
        const auto seconds = s.cutInSeconds(c.duration, c.fps, &why);
        EXPECT_EQ(seconds.has_value(), c.seconds.has_value()) << c.name;
        if (seconds && c.seconds)
            EXPECT_NEAR(*seconds, *c.seconds, 1e-12) << c.name;
        else
            EXPECT_EQ(why.errorDescription, c.refusal) << c.name;
    }
}

// Cases in order: a bound clip that exists (its length kept), a bound clip that was removed, no
// plan (the whole take), a plan, a reference span, and a plan with fps 0 (to be checked). Each
// gives its own line.
TEST(K5CutIn, SummaryLines) {
    Project p = withShot(newShot(), 25);
    const QUuid clip = fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::image, 0, 3.5).id;
    auto shotWith = [](std::optional<QUuid> bound, std::optional<double> planned,
                       std::optional<K5ReferenceOrigin> review = {}) {
        K5Shot s = newShot(u"A"_s, {}, planned);
        s.clipID = bound;
        s.referenceReview = review;
        return s;
    };
    Project noRate = p;
    noRate.fps = 0;
    struct Case {
        K5Shot shot;
        const Project *project;
        QString line;
    };
    const Case cases[] = {
        {shotWith(clip, {}), &p, u"剪入 3.50 秒（保留现有裁点）"_s},
        {shotWith(QUuid::createUuid(), {}), &p, u"原绑定片段已移除"_s},
        {shotWith({}, {}), &p, u"剪入整条候选"_s},
        {shotWith({}, 0.5), &p, u"剪入 0.52 秒（导演计划）"_s},
        {shotWith({}, {}, spanOrigin(1, 3)), &p, u"剪入 2.00 秒（参考切点）"_s},
        {shotWith({}, 0.5), &noRate, u"剪入计划待核对"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cutInSummary(c.shot, *c.project), c.line);
}

// The expectation holds a copy of the bound clip as found, or nothing when it was deleted. A
// checksum is accepted only as exactly 64 hex digits in either case, and comes back lower case. A
// prefix, a leading space, a non-hex digit or a shorter value is refused.
TEST(K5Expectation, ClipAndChecksumAsSeen) {
    Project p = withShot(newShot());
    const Clip &clip = fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::image, 0, 4);
    K5Shot bound = newShot();
    bound.clipID = clip.id;
    EXPECT_EQ(K5AdoptionExpectation(bound, p, u"x"_s).clip, clip);
    bound.clipID = QUuid::createUuid();
    EXPECT_FALSE(K5AdoptionExpectation(bound, p, u"x"_s).clip) << "a deleted clip";

    const QString digest = u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
    struct Case {
        QString checksum;
        bool accepted;
    };
    const Case cases[] = {{digest, true},
                          {digest.toUpper(), true},
                          {digest.left(63), false},
                          {digest.left(63) + u'g', false},
                          {u"sha256:"_s + digest, false},
                          {u' ' + digest, false}};
    for (const Case &c : cases) {
        const auto n = K5AdoptionExpectation(newShot(), p, c.checksum).normalizedChecksum();
        EXPECT_EQ(n.has_value(), c.accepted) << c.checksum.toStdString();
        if (n)
            EXPECT_EQ(*n, digest);
    }
}
