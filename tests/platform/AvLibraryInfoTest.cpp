// The licence FFmpeg reports and the page the About box links it to.
#include "platform/av/AvLibraryInfo.h"

#include <gtest/gtest.h>

TEST(AvLibraryInfo, LicenceLinksToItsOwnText) {
    const struct {
        const char *licence;
        const char *url;
    } rows[] = {
        {"LGPL version 2.1 or later", "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html"},
        {"LGPL version 3 or later", "https://www.gnu.org/licenses/lgpl-3.0.html"},
        {"GPL version 2 or later", "https://www.gnu.org/licenses/old-licenses/gpl-2.0.html"},
        {"GPL version 3 or later", "https://www.gnu.org/licenses/gpl-3.0.html"},
        {"nonfree and unredistributable", "https://ffmpeg.org/legal.html"},
        {"", "https://ffmpeg.org/legal.html"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(AvLibraryInfo::licenceUrl(QString::fromLatin1(r.licence)),
                  QString::fromLatin1(r.url))
            << r.licence;
    // The linked library answers with one of FFmpeg's phrases.
    EXPECT_FALSE(AvLibraryInfo::licence().isEmpty());
    EXPECT_NE(AvLibraryInfo::licenceUrl(AvLibraryInfo::licence()),
              QStringLiteral("https://ffmpeg.org/legal.html"))
        << AvLibraryInfo::licence().toStdString();
}
