#include "platform/av/AvLibraryInfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

QString AvLibraryInfo::licence() { return QString::fromUtf8(avcodec_license()); }

QString AvLibraryInfo::version() {
    const unsigned v = avcodec_version();
    return QStringLiteral("%1.%2.%3").arg(v >> 16).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}
