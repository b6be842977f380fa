#pragma once
// Column descriptions that travel with table answers: the two sections, their value names and
// the codes of how a value is written and what it holds.

#include <string>

namespace protocol::metadata {

inline constexpr const char* kHeaderSection = "METADATA.HEADER";
inline constexpr const char* kFieldsSection = "METADATA.FIELDS";

// METADATA.HEADER
inline constexpr const char* kVersion = "METADATA_VERSION";
inline constexpr const char* kFieldCount = "FIELD_COUNT";
inline constexpr const char* kId = "METADATA_ID";           // query name, '.', variant
inline constexpr const char* kResetCache = "RESET_CACHE";   // "1": reload the description

// The METADATA_ID of a query's answer: "SpisokIFD.1414" for a list, by its code.
inline std::string IdOf(const std::string& query, int variant) { return query + '.' + std::to_string(variant); }

// METADATA.FIELDS: each name followed by '.' and the column's number.
inline constexpr const char* kFieldName = "FIELD_NAME";
inline constexpr const char* kFieldIndex = "FIELD_INDEX";
inline constexpr const char* kPacketDataType = "PACKET_DATA_TYPE";
inline constexpr const char* kFieldDataType = "FIELD_DATA_TYPE";
inline constexpr const char* kVisibleFlag = "VISIBLE_FLAG";
inline constexpr const char* kVisibleAlign = "VISIBLE_ALIGN";
inline constexpr const char* kVisibleFormat = "VISIBLE_FORMAT";

// PACKET_DATA_TYPE
inline constexpr int kPacketText = 0;
inline constexpr int kPacketBinary = 1;

// FIELD_DATA_TYPE codes as they are read: 2, 3, 4, 25 integers; 6, 7, 8 floats; 9, 11
// date-times; anything else text. The server writes the ones named here.
inline constexpr int kFieldText = 1;
inline constexpr int kFieldInteger = 3;
inline constexpr int kFieldFloat = 8;
inline constexpr int kFieldDate = 9;
inline constexpr int kFieldTime = 10;
inline constexpr int kFieldDateTime = 11;

// Field names of the described lists, as both sides use them.
namespace field {
// 1414 accounts
inline constexpr const char* kAccountId = "ACC_ID";
inline constexpr const char* kAccountName = "ACC_NAME";    // also in 1211, 1305
inline constexpr const char* kClientId = "CLIENT_ID";
inline constexpr const char* kAccountLevel = "ACC_LEVEL";
inline constexpr const char* kAccountCode = "ACC_CODE";
inline constexpr const char* kOpenDate = "OPEN_DATE";
inline constexpr const char* kCurrency = "CURRENCY";
// 1425 securities: the values after the positional ones
inline constexpr const char* kExchangeNominal = "EXCHANGE_NOMINAL";
inline constexpr const char* kBondExpiry = "BOND_EXP_DATE";
inline constexpr const char* kNearCouponDate = "NEAR_COUPONE_DATE";
inline constexpr const char* kNearCouponSum = "NEAR_COUPONE_SUM";
inline constexpr const char* kNearCouponPeriod = "NEAR_COUPONE_PERIOD";
// 1211 conditional orders (and the archive 1305)
inline constexpr const char* kOrderId = "ORDER_ID";
inline constexpr const char* kLifeStart = "LIFE_START_DATE";
inline constexpr const char* kLifeStop = "LIFE_STOP_DATE";
inline constexpr const char* kOrderTypeName = "ORDER_TYPE_NAME";
inline constexpr const char* kOrderStatusName = "ORDER_STATUS_NAME";
inline constexpr const char* kConditionText = "IF_TEXT";
inline constexpr const char* kActionText = "ACTION_TEXT";
inline constexpr const char* kOrderStatus = "ORDER_STATUS";
// 1426 a bond's coupons
inline constexpr const char* kCouponDate = "COUPON_DATE";
inline constexpr const char* kCouponSum = "COUPON_SUM";
inline constexpr const char* kCouponPeriod = "COUPON_PERIOD";
// 1242 news themes
inline constexpr const char* kThemeId = "ID_THEME";
inline constexpr const char* kThemeShortName = "THEME_SHORT_NAME";
inline constexpr const char* kThemeName = "THEME_NAME";
// 1240 headlines (and the new ones of a poll)
inline constexpr const char* kNewsId = "ID";
inline constexpr const char* kNewsTime = "NEWS_TIME";
inline constexpr const char* kNewsTitle = "TITLE";
inline constexpr const char* kNewsAuthor = "NEWS_THEME_TEXT";
inline constexpr const char* kNewsThemeId = "NEWS_THEME_ID";
// 1241 the text of one item, one piece of HTML a row
inline constexpr const char* kNewsBody = "NEWS_BODY_TEXT";
}  // namespace field

}  // namespace protocol::metadata
