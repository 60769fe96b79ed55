/*
 * Encodes and decodes the manifest, holds the ordering and naming rules shared by the writer and
 * verifier, and defines the cancellation error. toJson and fromJson mirror each other key for key.
 * "incompleteInputEvidence" is written only when set, and fromJson converts any json::CodingError
 * into a platform error instead of letting it escape. pathLess orders strings by the UTF-8 bytes
 * of their NFC form, and both sortFiles and projectFontNames use it, so manifest lists share one
 * order.
 */
#include "k5/handoff/K5Handoff.h"

#include "model/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace K5Handoff {

// A fixed message, so isCancelled can recognise cancellation by comparing errors for equality.
K5PlatformError cancelledError() { return {u"操作已取消。"_s}; }

bool isCancelled(const K5Error &error) {
    // Only platform errors can be a cancellation; a K5Problem with the same text does not match.
    return error.platform() && *error.platform() == cancelledError();
}

QJsonObject Manifest::toJson() const {
    QJsonArray list;
    for (const File &file : files)
        list.append(QJsonObject{{u"path"_s, file.path},
                                {u"bytes"_s, file.bytes},
                                {u"sha256"_s, file.sha256},
                                {u"role"_s, file.role}});
    // schema defaults to 1, the only value verifyPackage accepts.
    QJsonObject object{{u"schema"_s, schema},
                       {u"projectID"_s, json::uuidString(projectID)},
                       {u"allReceivedTakes"_s, allReceivedTakes},
                       {u"unfinishedOrUnreceived"_s, unfinishedOrUnreceived},
                       {u"fonts"_s, QJsonArray::fromStringList(fonts)},
                       {u"files"_s, list}};
    if (incompleteInputEvidence)
        object.insert(u"incompleteInputEvidence"_s, *incompleteInputEvidence);
    return object;
}

K5Result<Manifest> Manifest::fromJson(const QJsonObject &object) {
    try {
        const json::Reader in(object);
        Manifest manifest;
        manifest.schema = in.integer("schema"_L1);
        manifest.projectID = in.uuid("projectID"_L1);
        manifest.allReceivedTakes = in.boolean("allReceivedTakes"_L1);
        manifest.unfinishedOrUnreceived = in.integer("unfinishedOrUnreceived"_L1);
        for (const QJsonValue &font : in.array("fonts"_L1))
            manifest.fonts.append(json::toString(font, "fonts"_L1));
        // A missing key leaves the optional empty, so a round trip keeps absent and zero apart.
        if (in.has("incompleteInputEvidence"_L1))
            manifest.incompleteInputEvidence = in.integer("incompleteInputEvidence"_L1);
        for (const QJsonValue &item : in.array("files"_L1)) {
            // Each entry gets its own reader labelled "files", so one bad entry fails the whole
            // manifest.
            const json::Reader entry(item, "files"_L1);
            manifest.files.append({entry.string("path"_L1), entry.integer("bytes"_L1),
                                   entry.string("sha256"_L1), entry.string("role"_L1)});
        }
        return manifest;
    } catch (const json::CodingError &e) {
        return K5PlatformError{e.message};
    }
}

// Normalizing first makes a precomposed é and an e followed by a combining acute compare equal.
bool pathLess(const QString &a, const QString &b) {
    // UTF-8 bytes order as Unicode scalars do; QString's own order compares UTF-16 units.
    return a.normalized(QString::NormalizationForm_C).toUtf8() <
           b.normalized(QString::NormalizationForm_C).toUtf8();
}

void sortFiles(QList<File> &files) {
    // Stable, so entries whose paths compare equal keep their ledger order.
    std::stable_sort(files.begin(), files.end(),
                     [](const File &a, const File &b) { return pathLess(a.path, b.path); });
}

QByteArray encodeJson(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QStringList projectFontNames(const Project &project) {
    QStringList names;
    QSet<QString> seen;
    // Only text clips with a non-empty font name count. Names that differ only in case are both
    // kept.
    for (const Clip &clip : project.clips) {
        if (clip.kind != ClipKind::text || clip.text.fontName.isEmpty() ||
            seen.contains(clip.text.fontName))
            continue;
        seen.insert(clip.text.fontName);
        names.append(clip.text.fontName);
    }
    // Sorted with pathLess, the same order the manifest's files use.
    std::sort(names.begin(), names.end(), pathLess);
    return names;
}

QString safeName(const QString &name) {
    QString out;
    out.reserve(name.size());
    // Works on scalars, so a surrogate pair is tested and copied as one character.
    for (const char32_t scalar : name.toUcs4()) {
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format || scalar == U'/' ||
            scalar == U'\\' || scalar == U':')
            out.append(u'-');
        else
            out.append(QString::fromUcs4(&scalar, 1));
    }
    // Checked after replacement, so a name of only control characters becomes dashes, for example
    // "\n" gives "-". Only an empty, "." or ".." result becomes "media".
    if (out.isEmpty() || out == "."_L1 || out == ".."_L1)
        return u"media"_s;
    return out;
}

QString readmeText(const ReadmeFacts &facts) {
    const auto n = [](qint64 value) { return QString::number(value); };
    const QString fonts = facts.fonts.isEmpty() ? u"系统默认"_s : facts.fonts.join(u"、"_s);
    const QStringList lines{
        u"# lumo-k5 本地移交工程"_s,
        QString(),
        u"在目标电脑上保留整个目录结构，用 lumo-k5 的「File › Open…」打开 project.wick。"_s,
        u"此工程有新的本地身份。已收候选以本地原片打开，不携带账号、API Key、远端任务或重投记录。"_s,
        QString(),
        u"复制了 "_s + n(facts.assets) + u" 个登记素材、"_s + n(facts.takes) + u" 个本地候选和 "_s +
            n(facts.transcripts) + u" 份已有转录。"_s,
        u"选择附带全部候选时还会收纳有原投递摘要的本地参考输入。缺少历史输入证明的候选数："_s +
            n(facts.incompleteEvidence) + u"。这些输入未标为已验证。"_s,
        u"链接素材夹是移交时已列入工程内容的快照。文件逐件 SHA-256 见 manifest.json。"_s,
        u"工程使用的字体："_s + fonts + u"。本包附带 "_s + n(facts.fontFiles) +
            u" 个字体文件，仅在打开工程的 lumo-k5 进程内注册。未随包提供的非系统字体需由接收方电脑提供。"_s,
    };
    // Lines are joined with bare newlines, with no trailing newline.
    return lines.join(u'\n');
}

} // namespace K5Handoff
