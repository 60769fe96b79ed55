// The updater's two readers of what a server sends: the feed, and the archive's listing as tar
// prints it. Every item kept has a version and, unless it only informs, an address and a
// signature; every listed file is relative and never climbs out of the folder it unpacks in.
#include "FuzzTarget.h"

#include "platform/update/UpdateArchive.h"
#include "platform/update/UpdateFeed.h"

LUMO_FUZZ_TARGET(update_feed) {
    const UpdateFeedResult feed = UpdateFeed::parse(Fuzz::bytes(data, size));
    if (!feed.error.isEmpty()) {
        FUZZ_CHECK(feed.items.isEmpty());
        return 0;
    }
    for (const UpdateItem &item : feed.items) {
        FUZZ_CHECK(!item.version.isEmpty());
        if (!item.informationOnly)
            FUZZ_CHECK(item.url.isValid() && !item.signature.isEmpty());
    }
    if (const auto newest = UpdateFeed::newest(feed.items))
        FUZZ_CHECK(feed.items.contains(*newest));
    return 0;
}

LUMO_FUZZ_TARGET(update_listing) {
    const UpdateArchive::Listing listing =
        UpdateArchive::readListing(QString::fromUtf8(Fuzz::bytes(data, size)));
    if (!listing.error.isEmpty())
        return 0;
    for (const QString &file : listing.files) {
        FUZZ_CHECK(!file.isEmpty());
        FUZZ_CHECK(!file.startsWith(u'/'));
        FUZZ_CHECK(!file.split(u'/').contains(QStringLiteral("..")));
    }
    return 0;
}
