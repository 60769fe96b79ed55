/*
 * Finds installed font files through fontconfig and registers font files with Qt for this process.
 * A mutex guards a set of canonical paths already registered. locate tries exact listings by
 * PostScript name, then full name, each settled by the smallest file path. Only then does it fall
 * back to fontconfig's family match, accepted only when the matched face answers to the name.
 * registerFiles and isRegistered share the set, keyed by canonical path so two spellings of one
 * file count once.
 */
#include "platform/fonts/FontFiles.h"

#include "platform/CanonicalPath.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMutex>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace FontFiles {

namespace {

// Deleters for unique_ptr, so fontconfig objects are destroyed on every return path.
struct PatternFree {
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
    void operator()(FcFontSet *s) const { FcFontSetDestroy(s); }
};
struct ObjectSetFree {
    void operator()(FcObjectSet *s) const { FcObjectSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

const FcChar8 *fcText(const QByteArray &bytes) {
    return reinterpret_cast<const FcChar8 *>(bytes.constData());
}

// Collects every value of a multi-valued property, stopping at the first index with no match; an
// absent property gives an empty list.
QStringList stringsOf(FcPattern *pattern, const char *object) {
    QStringList values;
    FcChar8 *value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i)
        values.append(QString::fromUtf8(reinterpret_cast<const char *>(value)));
    return values;
}

// A face without a file gives none; names lists family, then PostScript, then full names,
// duplicates kept.
std::optional<Found> foundIn(FcPattern *pattern) {
    FcChar8 *file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    Found found;
    found.file = QFile::decodeName(reinterpret_cast<const char *>(file));
    found.names = stringsOf(pattern, FC_FAMILY) + stringsOf(pattern, FC_POSTSCRIPT_NAME) +
                  stringsOf(pattern, FC_FULLNAME);
    return found;
}

bool answersTo(const Found &found, const QString &name) {
    return std::any_of(found.names.begin(), found.names.end(), [&](const QString &candidate) {
        return candidate.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// The listed faces with `object` equal to `name`, the first by file path so the answer does
// not depend on the cache's order.
std::optional<Found> listedBy(const char *object, const QByteArray &name) {
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), object, fcText(name));
    std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
        FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_POSTSCRIPT_NAME, FC_FULLNAME, nullptr));
    std::unique_ptr<FcFontSet, FontSetFree> set(FcFontList(nullptr, pattern.get(), objects.get()));
    std::optional<Found> best;
    for (int i = 0; set && i < set->nfont; ++i) {
        const auto found = foundIn(set->fonts[i]);
        // Example: matches in b.ttf and a.otf settle on a.otf, whatever order fontconfig lists
        // them in.
        if (found && (!best || found->file < best->file))
            best = found;
    }
    return best;
}

QMutex registeredLock;
QSet<QString> &registeredFiles() {
    static QSet<QString> files;
    return files;
}

} // namespace

std::optional<Found> locate(const QString &name) {
    if (name.isEmpty() || !FcInit())
        return std::nullopt;
    const QByteArray utf8 = name.toUtf8();
    if (auto found = listedBy(FC_POSTSCRIPT_NAME, utf8))
        return found;
    if (auto found = listedBy(FC_FULLNAME, utf8))
        return found;
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, fcText(utf8));
    // Substitution adds the configured aliases and defaults, so the match is the one fontconfig's
    // configuration would give for the family.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match)
        return std::nullopt;
    auto found = foundIn(match.get());
    if (!found || !answersTo(*found, name))
        return std::nullopt;
    return found;
}

bool isSystemFont(const QString &canonicalPath) {
    // Only the prefix is tested, so a link into /usr/share/fonts counts only once the caller has
    // made the path canonical.
    return canonicalPath.startsWith(QStringLiteral("/usr/share/fonts/"));
}

int faceCount(const QString &path) {
    // FreeType would block on a FIFO: only a regular file is handed over.
    if (!RegularFile::isReadable(path) || !FcInit())
        return 0;
    std::unique_ptr<FcFontSet, FontSetFree> set(FcFontSetCreate());
    int count = 0;
    const QByteArray local = QFile::encodeName(path);
    // An id of all ones asks for every face in the file, each added to set.
    FcFreeTypeQueryAll(fcText(local), static_cast<unsigned int>(-1), nullptr, &count, set.get());
    return set ? set->nfont : 0;
}

QStringList registerFiles(const QStringList &paths) {
    QStringList failed;
    for (const QString &path : paths) {
        const QString canonical = CanonicalPath::of(path);
        {
            QMutexLocker lock(&registeredLock);
            // The lock covers only the set, not addApplicationFont, which runs unlocked between
            // the check and the insert.
            if (registeredFiles().contains(canonical))
                continue;
        }
        bool loaded = false;
        if (RegularFile::isReadable(canonical))
            loaded = QFontDatabase::addApplicationFont(canonical) >= 0;
        if (loaded) {
            QMutexLocker lock(&registeredLock);
            registeredFiles().insert(canonical);
        } else {
            // Failures are reported by the file name as given, not by the canonical path.
            failed.append(QFileInfo(path).fileName());
        }
    }
    return failed;
}

bool isRegistered(const QString &path) {
    QMutexLocker lock(&registeredLock);
    return registeredFiles().contains(CanonicalPath::of(path));
}

} // namespace FontFiles
