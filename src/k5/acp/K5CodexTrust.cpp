/*
 * Removes [projects."<folder>"] tables from a codex config.toml by cutting lines out of the raw
 * text. The file is written back only when that edit is proven right. `forget` parses the original
 * with toml++, erases the folders' keys from a copy to get the expected result, drops each
 * matching header and its lines from the text, reparses the text and compares. Only on an exact
 * match does it replace the file through QSaveFile. `folders` lists the keys under [projects], and
 * `configPath` resolves where the file lives.
 */
#include "k5/acp/K5CodexTrust.h"

#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <optional>
#include <sstream>
#include <string_view>

namespace {

// A parse error comes back as none instead of an exception, so every caller treats unparsable text
// as "leave it alone".
std::optional<toml::table> parseToml(const QByteArray &text) {
    try {
        return toml::parse(std::string_view(text.constData(), size_t(text.size())));
    } catch (const toml::parse_error &) {
        return std::nullopt;
    }
}

// Any line whose first non-blank character is '[' counts, including [[array]] headers and headers
// of nested tables.
bool isHeader(const QByteArray &line) { return line.trimmed().startsWith('['); }

// Whether a header line, read alone, is exactly [projects."<one of folders>"].
bool namesFolder(const QByteArray &line, const QStringList &folders) {
    // An array-of-tables header never names one of our folders, even if it would parse on its own.
    if (line.trimmed().startsWith("[["))
        return false;
    // The header is parsed as a whole document. [projects."/tmp/a"] gives { projects = { "/tmp/a"
    // = {} } } and matches. [projects."/tmp/a".sub] gives an entry that holds "sub", so the
    // empty() test below rejects it.
    const std::optional<toml::table> alone = parseToml(line + '\n');
    if (!alone || alone->size() != 1)
        return false;
    const toml::table *projects = alone->get_as<toml::table>("projects");
    if (!projects || projects->size() != 1)
        return false;
    for (const QString &folder : folders) {
        const QByteArray key = folder.toUtf8();
        const toml::table *entry =
            projects->get_as<toml::table>(std::string_view(key.constData(), size_t(key.size())));
        if (entry && entry->empty())
            return true;
    }
    return false;
}

} // namespace

QString K5CodexTrust::configPath() {
    QString home = qEnvironmentVariable("CODEX_HOME");
    // An unset or relative CODEX_HOME falls back to ~/.codex.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.codex");
    return home + QStringLiteral("/config.toml");
}

bool K5CodexTrust::forget(const QString &configFile, const QStringList &folders) {
    QFile file(configFile);
    if (folders.isEmpty() || !RegularFile::open(file))
        return false;
    const QByteArray original = file.readAll();
    file.close();
    std::optional<toml::table> before = parseToml(original);
    if (!before)
        return false;
    // `expected` is the original minus the given folders' entries; the text edit must reproduce
    // exactly this table.
    toml::table expected = *before;
    toml::table *projects = expected["projects"].as_table();
    if (!projects)
        return false;
    bool present = false;
    for (const QString &folder : folders) {
        const QByteArray key = folder.toUtf8();
        present |= projects->erase(std::string_view(key.constData(), size_t(key.size()))) > 0;
    }
    if (!present)
        return false;

    QByteArray kept;
    bool skipping = false;
    qsizetype from = 0;
    // Walks the text one line at a time, keeping each line's newline; the last line may have none.
    while (from < original.size()) {
        qsizetype end = original.indexOf('\n', from);
        end = end < 0 ? original.size() : end + 1;
        const QByteArray line = original.mid(from, end - from);
        from = end;
        if (isHeader(line)) {
            // Skipping starts at a header that names one of the folders. It lasts until the next
            // header of any kind, so the table's key lines go with it, and the next foreign header
            // resumes keeping.
            skipping = namesFolder(line, folders);
            // The blank lines a writer puts before the table go with it.
            while (skipping && kept.endsWith("\n\n"))
                kept.chop(1);
        }
        if (!skipping)
            kept += line;
    }
    const std::optional<toml::table> after = parseToml(kept);
    if (!after)
        return false;
    // Projects named only by our headers leave no [projects] table behind.
    if (projects->empty() && !(*after).contains("projects"))
        expected.erase("projects");
    // Any other difference leaves the file untouched. One case is a folder's entry also set by
    // dotted keys under another header.
    if (*after != expected)
        return false;

    // QSaveFile writes to a separate file and replaces the config only on commit, so a failed
    // write keeps the original.
    QSaveFile out(configFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size())
        return false;
    return out.commit();
}

// Only the keys directly under [projects] are listed. A missing, unopenable or unparsable file, or
// a non-table projects value, gives an empty list.
QStringList K5CodexTrust::folders(const QString &configFile) {
    QStringList found;
    QFile file(configFile);
    if (!RegularFile::open(file))
        return found;
    const std::optional<toml::table> parsed = parseToml(file.readAll());
    if (!parsed)
        return found;
    if (const toml::table *projects = parsed->get_as<toml::table>("projects"))
        for (const auto &[key, value] : *projects)
            found.append(QString::fromUtf8(key.data(), qsizetype(key.length())));
    return found;
}
