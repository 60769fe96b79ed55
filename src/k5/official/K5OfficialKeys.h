// One official API key per region, in the secret store under one service, the region's raw
// value as the account. A key is never logged, shown or put into a sentence. Any thread.
#pragma once

#include "k5/official/K5OfficialError.h"
#include "k5/official/K5OfficialRequest.h"

namespace K5OfficialKeys {

inline constexpr qsizetype maxKeyBytes = 4096;

// Trims the typed text and stores it for the region, replacing the previous key; refused
// ("官方 Key 无效。") when empty, over 4,096 UTF-8 bytes or holding whitespace inside.
K5OfficialResult<K5Done> save(const QString &typed, K5OfficialRegion region);
// A missing item is no error.
K5OfficialResult<K5Done> remove(K5OfficialRegion region);
// The stored key; "中国区官方 Key 未配置。" (or 国际区) when there is none, it is empty or not
// UTF-8. A store that fails to answer is told apart: its own sentence.
K5OfficialResult<QString> key(K5OfficialRegion region);
// Where the region's key is kept (or a save would keep it), as a sentence for the key sheet.
QString placeSentence(K5OfficialRegion region);
// The key's fingerprint: lower-case hex SHA-256 of its UTF-8.
QString fingerprint(const QString &key);

} // namespace K5OfficialKeys
