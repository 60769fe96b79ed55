// What the About panel credits of the FFmpeg libraries this program is linked with.
#pragma once

#include <QString>

namespace AvLibraryInfo {

// The licence FFmpeg's codec library was built under, as it reports it ("GPL version 2 or
// later" on Debian).
QString licence();
// The page with the text of that licence: the GNU page of the (L)GPL version it names, else
// FFmpeg's legal page (a non-free build, or a wording FFmpeg may add later).
QString licenceUrl(const QString &licence);
// The codec library's version, "60.31.102".
QString version();
// Keeps FFmpeg's own messages to errors. Encoders report their statistics on standard error in
// pieces, which would otherwise split the lines of a report written there.
void keepMessagesToErrors();

} // namespace AvLibraryInfo
