// The fixed addresses and names of the official route, in one place.
#pragma once

#include <QString>

namespace K5OfficialConstants {

inline const QString chinaBase = QStringLiteral("https://api.minimaxi.com/");
inline const QString internationalBase = QStringLiteral("https://api.minimax.io/");
inline const QString chinaPricing = QStringLiteral("https://platform.minimaxi.com/document/Price");
inline const QString internationalPricing =
    QStringLiteral("https://www.minimax.io/platform/document/Price");
// The provider's video model, sent as "model" and compared in every query reply.
inline const QString modelID = QStringLiteral("MiniMax-Hailuo-02");
// The secret store's service of the official keys; the account is the region's raw value.
inline const QString keyService = QStringLiteral("lumo-k5.official");

} // namespace K5OfficialConstants
