/*
 * Answers the About panel's questions about FFmpeg's codec library. Each answer first has
 * AvLibraries open FFmpeg's libraries, and returns empty, or does nothing, when they can't be
 * opened.
 */
#include "platform/av/AvLibraryInfo.h"

#include "platform/av/AvLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

QString AvLibraryInfo::licence() {
    if (!AvLibraries::loadFFmpeg().isEmpty())
        return {};
    return QString::fromUtf8(avcodec_license());
}

QString AvLibraryInfo::licenceUrl(const QString &licence) {
    // FFmpeg's configure writes one of these phrases ("LGPL version 2.1 or later").
    static const struct {
        const char *phrase;
        const char *url;
    } known[] = {
        {"LGPL version 2.1", "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html"},
        {"LGPL version 3", "https://www.gnu.org/licenses/lgpl-3.0.html"},
        {"GPL version 2", "https://www.gnu.org/licenses/old-licenses/gpl-2.0.html"},
        {"GPL version 3", "https://www.gnu.org/licenses/gpl-3.0.html"},
    };
    const QString text = licence.trimmed();
    // The first phrase that starts the trimmed text wins. For example, "LGPL version 2.1 or later"
    // matches the first row, and "GPL version 2" can't match it because the text must start with
    // the phrase.
    for (const auto &k : known)
        if (text.startsWith(QLatin1String(k.phrase)))
            return QString::fromLatin1(k.url);
    return QStringLiteral("https://ffmpeg.org/legal.html");
}

QString AvLibraryInfo::version() {
    if (!AvLibraries::loadFFmpeg().isEmpty())
        return {};
    const unsigned v = avcodec_version();
    // The three parts are packed a byte or more each. For example, 60.31.102 arrives as (60 << 16)
    // | (31 << 8) | 102, and the shifts and masks take the parts back out.
    return QStringLiteral("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

void AvLibraryInfo::keepMessagesToErrors() {
    // The level is set only once the libraries are open; otherwise the call does nothing.
    if (AvLibraries::loadFFmpeg().isEmpty())
        av_log_set_level(AV_LOG_ERROR);
}
