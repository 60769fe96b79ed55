// One release offered by the update feed, and reading the feed. The feed is JSON:
// {"items": [{"version": "1.5", "build": "213", "url": "https://…/lumo-k5-1.5.tar.gz",
// "signature": "<base64 Ed25519 signature of the archive>", "changes": "- Faster export",
// "informationOnly": false}]}.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct UpdateItem {
    QString version;
    QString build;
    QUrl url;
    QByteArray signature; // raw bytes, decoded from base64
    // The release notes, one per line; none when the item has no "changes" text.
    std::optional<QString> changes;
    // Tells of a release without an archive to install here (it is shown, never downloaded).
    bool informationOnly = false;

    friend bool operator==(const UpdateItem &, const UpdateItem &) = default;
};

struct UpdateFeedResult {
    QList<UpdateItem> items;
    // Empty when the feed was read; else one sentence.
    QString error;
};

namespace UpdateFeed {

// Items without a version, or (unless information only) without an address or a signature,
// are left out; a feed that is not a JSON object with an "items" list is an error.
UpdateFeedResult parse(const QByteArray &json);

// The newest item by version, then build; none for an empty list.
std::optional<UpdateItem> newest(const QList<UpdateItem> &items);

} // namespace UpdateFeed
