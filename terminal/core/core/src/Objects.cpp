/*
 * Helpers for the terminal's domain objects. They build display names, set up object types in
 * constructors, look up ids in lists and read name=value entries. They also map a market kind to a
 * quote group and copy the fields of one TObjBum into another.
 */
#include "termcore/Objects.h"

namespace termcore {

QString TObjBum::PlacementName() const
{
    return PlacementAllowed == 1 ? Name + QStringLiteral(" (Размещение)") : Name;
}

TObjMoney::TObjMoney(std::int32_t tsId, const QString& tsName)
{
    ObjType = otMoney;
    // Id is the negated tsId, and TSId keeps only its low 8 bits. For example, tsId 3 gives Id -3
    // and TSId 3, while tsId 300 gives TSId 44.
    Id = -tsId;
    TSId = static_cast<std::uint8_t>(tsId);
    Name = QStringLiteral("_Деньги.") + tsName;
}

TExchangeIndex::TExchangeIndex()
{
    ObjType = otExchangeIndex;
    // Kind 8 is one of the kinds QuoteGroup keeps as its own group.
    MarketKind = 8;
}

QString TObjTS::DisplayName(const TObjBum& bum) const
{
    // Only the first occurrence of each placeholder is replaced, and 6 is the length of each
    // placeholder.
    QString s = DisplayTemplate;
    const int c = s.indexOf(QStringLiteral("%CODE%"));
    if (c >= 0)
        s.replace(c, 6, bum.Code);
    const int t = s.indexOf(QStringLiteral("%TEXT%"));
    if (t >= 0)
        s.replace(t, 6, bum.Name);
    return s;
}

QString TObjAcc::DisplayName() const
{
    // Pads the id to four digits, so Id 42 gives "0042 Name". Longer ids are not cut.
    return QString::number(Id).rightJustified(4, u'0') + u' ' + Name;
}

QString IRUnitName(std::int32_t unit)
{
    switch (unit) {
    case irPercentOfPortfolio: return QStringLiteral("% от стоимости портфеля");
    case irRoubles: return QStringLiteral("Рублей");
    case irPieces: return QStringLiteral("Ценных бумаг,шт.");
    default: return {};
    }
}

// Returns the index of the first entry whose Object has the id, skipping entries with no Object,
// or -1.
int IndexOfId(const TStringObjectList& strings, std::int32_t id)
{
    for (std::size_t i = 0; i < strings.size(); ++i)
        if (strings[i].Object && strings[i].Object->Id == id)
            return static_cast<int>(i);
    return -1;
}

// Returns the text after the first '=', so "a=b=c" gives "b=c". An index out of range or an entry
// with no '=' gives an empty string.
QString ValueAt(const QStringList& strings, int index)
{
    if (index < 0 || index >= strings.size())
        return {};
    const QString& item = strings[index];
    const int eq = item.indexOf(u'=');
    return eq < 0 ? QString() : item.mid(eq + 1);
}

std::int32_t QuoteGroup(const TObjBum& bum)
{
    // Kinds 2, 5, 6 and 8 stay as they are, and every other kind falls into group 1.
    switch (bum.MarketKind) {
    case 2: case 5: case 6: case 8: return bum.MarketKind;
    default: return 1;
    }
}

// Only the fields named here are copied; any other field of d keeps its value.
void CopyBum(TObjBum& d, const TObjBum& s)
{
    d.ObjType = s.ObjType;
    d.Id = s.Id;
    d.Lot = s.Lot;
    d.Decimals = s.Decimals;
    d.Nominal = s.Nominal;
    d.Name = s.Name;
    d.BoardCode = s.BoardCode;
    d.Code = s.Code;
    d.Extra = s.Extra;
    d.RegCode = s.RegCode;
    d.TSId = s.TSId;
    d.SecType = s.SecType;
    d.AccruedInterest = s.AccruedInterest;
    d.Delisted = s.Delisted;
    d.RpsAllowed = s.RpsAllowed;
    d.PlacementAllowed = s.PlacementAllowed;
    d.MarketKind = s.MarketKind;
}

}  // namespace termcore
