#pragma once
// The terminal's domain objects: small records identified by a kind code (ObjType) and an
// identifier (Id), and the lists that own them.
//
// Lists own their items (std::unique_ptr). Nothing outside a list keeps a raw pointer to
// an item across a reload of that list: holders keep Ids and look the object up again
// (TObjIRBum keeps the security's Id, TObjIRRule the Ids of its securities).

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace termcore {

// Kind codes carried in ObjType.
enum ObjKind : std::int32_t {
    otConditionOrderType = 0,
    otSecurityRoot = 1,     // root node "ВСЕ БУМАГИ" of the filter's security tree
    otTradingSystem = 2,
    otBoard = 3,
    otSecurity = 4,
    otMoney = 5,
    otOptionsLevel = 6,
    otExchangeIndex = 7,
    otAccountRoot = 11,     // root node "ВСЕ СЧЕТА" of the filter's account tree
    otClient = 12,
    otAccount = 14,
    otIRGroup = 101,
    otIRAccount = 103,
    otIRRule = 105,
    otIRBum = 107,
    otRpsContragent = 301,
};

class TBaseSimpleObject {
public:
    TBaseSimpleObject() = default;
    TBaseSimpleObject(std::int32_t objType, std::int32_t id) : ObjType(objType), Id(id) {}
    virtual ~TBaseSimpleObject() = default;

    std::int32_t ObjType = 0;
    std::int32_t Id = 0;
};

// A list that owns its objects. Every change that can free an object advances the
// list's generation, so that indexes built over it know they are stale.
template <class T>
class TObjectList {
public:
    using Item = std::unique_ptr<T>;

    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    T* Add(Item item)
    {
        T* raw = item.get();
        items_.push_back(std::move(item));
        touch();
        return raw;
    }
    template <class U = T, class... Args>
    U* Emplace(Args&&... args)
    {
        auto p = std::make_unique<U>(std::forward<Args>(args)...);
        U* raw = p.get();
        Add(std::move(p));
        return raw;
    }
    // Frees the object at i; the rest move up.
    void Delete(std::size_t i)
    {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        touch();
    }
    // Frees the object if the list holds it; true when it did.
    bool Remove(const T* obj)
    {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == obj) {
                Delete(i);
                return true;
            }
        return false;
    }
    void Clear()
    {
        items_.clear();
        touch();
    }

    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    T* At(std::size_t i) const { return items_.at(i).get(); }
    T* operator[](std::size_t i) const { return items_[i].get(); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // Advances on every change; an index compares it with the value it was built at.
    std::uint64_t Generation() const { return *generation_; }
    // Expires when the list is destroyed.
    std::weak_ptr<const std::uint64_t> Token() const { return generation_; }

private:
    void touch() { ++*generation_; }

    std::vector<Item> items_;
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

// --- reference objects --------------------------------------------------------------

class TObjBum : public TBaseSimpleObject {
public:
    TObjBum() : TBaseSimpleObject(otSecurity, 0) {}

    std::int32_t Lot = 0;
    std::int32_t Decimals = 0;
    std::int32_t Nominal = 0;
    QString Name;
    QString BoardCode;
    QString Code;
    QString Extra;          // a further text, not filled from the answer
    QString RegCode;
    std::uint8_t TSId = 0;
    std::uint8_t SecType = 0;          // 2 = bond
    double AccruedInterest = 0;
    std::uint8_t Delisted = 0;         // 1 = "Снята с торгов"
    std::uint8_t RpsAllowed = 0;
    std::uint8_t PlacementAllowed = 0;
    std::uint8_t RepoAllowed = 0;
    std::int32_t MarketKind = 0;
    double BuyMargin = 0;
    double SellMargin = 0;
    std::int32_t OptionsLevelId = 0;
    QString ChartCode;
    std::int32_t ChartStorageId = 0;
    double ExchangeNominal = 0;
    QDate BondExpDate;
    QDate NearCouponDate;
    double NearCouponSum = 0;
    std::int32_t NearCouponPeriod = 0;

    bool IsBond() const { return SecType == 2; }
    // Chart windows list and open only securities that have a price history.
    bool HasChart() const { return ChartStorageId != 0 && !ChartCode.isEmpty(); }
    // " (Размещение)" appended for placement-enabled securities in the lists that show it.
    QString PlacementName() const;
};

// Money of a trading system, listed beside its securities.
class TObjMoney : public TObjBum {
public:
    TObjMoney(std::int32_t tsId, const QString& tsName);
};

class TExchangeIndex : public TObjBum {
public:
    TExchangeIndex();
};

class TObjTS : public TBaseSimpleObject {
public:
    TObjTS() : TBaseSimpleObject(otTradingSystem, 0) {}
    QString Name;
    QString DisplayTemplate;
    // The template with "%CODE%" and "%TEXT%" each replaced once.
    QString DisplayName(const TObjBum& bum) const;
};

class TObjBoard : public TBaseSimpleObject {
public:
    TObjBoard() : TBaseSimpleObject(otBoard, 0) {}
    QString Code;
    QString Name;
    std::int32_t TSId = 0;
};

class TObjOptionsLevel : public TBaseSimpleObject {
public:
    TObjOptionsLevel() : TBaseSimpleObject(otOptionsLevel, 0) {}
    QString Name;
};

class TObjCli : public TBaseSimpleObject {
public:
    TObjCli() : TBaseSimpleObject(otClient, 0) {}
    QString Name;
    std::int32_t ParentId = 0;   // 0 or the client's own Id for a top-level client
    std::int32_t Extra = 0;      // a further integer, stored as received
    bool IsTopLevel() const { return ParentId == 0 || ParentId == Id; }
};

class TObjAcc : public TBaseSimpleObject {
public:
    TObjAcc() : TBaseSimpleObject(otAccount, 0) {}
    QString Name;
    std::int32_t ClientId = 0;
    std::int32_t Extra = 0;      // answer column 3; order dialogs offer accounts with 30 or more
    // The Id in four digits, a blank and the name.
    QString DisplayName() const;
    bool OrderEntryAllowed() const { return Extra >= 30; }
};

class TObjIRGroup : public TBaseSimpleObject {
public:
    TObjIRGroup() : TBaseSimpleObject(otIRGroup, 0) {}
    QString Name;
};

class TObjIRAccount : public TBaseSimpleObject {
public:
    TObjIRAccount() : TBaseSimpleObject(otIRAccount, 0) {}
    QString Name;
    std::int32_t Extra = 0;
    std::int32_t GroupId = 0;    // 0 = no declaration
};

enum TIRUnit : std::int32_t { irPercentOfPortfolio = 0, irRoubles = 1, irPieces = 2 };
// "% от стоимости портфеля", "Рублей", "Ценных бумаг,шт."; empty for an unknown unit.
QString IRUnitName(std::int32_t unit);

class TObjIRRule : public TBaseSimpleObject {
public:
    TObjIRRule() : TBaseSimpleObject(otIRRule, 0) {}
    std::int32_t GroupId = 0;
    double Min = 0;
    double Max = 0;
    std::int32_t MinUnit = 0;
    std::int32_t MaxUnit = 0;
    // Ids of the rule's TObjIRBum entries (not pointers: the entries are reloaded apart
    // from the rules).
    std::vector<std::int32_t> SecurityIds;
};

class TObjIRBum : public TBaseSimpleObject {
public:
    TObjIRBum() : TBaseSimpleObject(otIRBum, 0) {}
    std::int32_t RuleId = 0;
    // The security is held by Id and looked up through the security index when needed.
    std::int32_t SecurityId = 0;
};

class TObjIRCopyGroup : public TBaseSimpleObject {
public:
    std::int32_t SourceGroupId = 0;
    std::int32_t NewGroupId = 0;
};

class TObjIRCopyRule : public TBaseSimpleObject {
public:
    std::int32_t SourceRuleId = 0;
    std::int32_t NewRuleId = 0;
};

class TObjRpsContragent : public TBaseSimpleObject {
public:
    TObjRpsContragent() : TBaseSimpleObject(otRpsContragent, 0) {}
    QString Name;              // answer 1500 column 2
    QString Code;              // column 1: partner code
    std::int32_t ContragentId = 0;  // column 0; Id stays 0
};

class TObjActiveOrder : public TBaseSimpleObject {
public:
    QString OrderNo;
    QString PriceText;
    double Price = 0;
    std::int32_t SecurityId = 0;
};

// A change notification; ObjType carries the change kind.
class TObjUpdateEvent : public TBaseSimpleObject {
public:
    QString OrderNo;
    QString DealKey;
    std::int32_t SecurityId = 0;
    std::int32_t AccountId = 0;
};

class TTypeOfConditionOrder : public TBaseSimpleObject {
public:
    TTypeOfConditionOrder(std::int32_t code, const QString& name)
        : TBaseSimpleObject(otConditionOrderType, code), Name(name) {}
    QString Name;
    bool Allowed = false;
};

class TObjOrderType : public TBaseSimpleObject {
public:
    using TBaseSimpleObject::TBaseSimpleObject;
};

class TNewsTheme : public TBaseSimpleObject {
public:
    using TBaseSimpleObject::TBaseSimpleObject;
    QString Name;
};

class TGraphicIndicator : public TBaseSimpleObject {
public:
    explicit TGraphicIndicator(std::int32_t code) : TBaseSimpleObject(code, code) {}
};

// A plug-in program found beside the terminal (not a TBaseSimpleObject).
class TPlugInModule {
public:
    QString ID;
    QString Name;
    QString Path;
    bool Allowed = false;
    bool Answered = false;
};

// --- helpers over lists -------------------------------------------------------------

// The first object of the list with both values equal, or nothing.
template <class T>
T* FindObject(const TObjectList<T>& list, std::int32_t objType, std::int32_t id)
{
    for (const auto& p : list)
        if (p && p->ObjType == objType && p->Id == id)
            return p.get();
    return nullptr;
}

// A string list whose items carry an object (the item text and its object); Qt has no
// such list, so the pair is explicit.
struct TStringObjectItem {
    QString Text;
    const TBaseSimpleObject* Object = nullptr;
};
using TStringObjectList = std::vector<TStringObjectItem>;

// Index of the first item whose object has that Id; -1 when none.
int IndexOfId(const TStringObjectList& strings, std::int32_t id);

// The value part of a name=value item (after the name and the "="); empty for an index
// outside the list or an item without "=".
QString ValueAt(const QStringList& strings, int index);

// MarketKind, with 0, 1, 3 and 7 (and anything but 2, 5, 6, 8) counted as shares (1).
std::int32_t QuoteGroup(const TObjBum& bum);

// Copies the fields a negotiated-deal group order needs (see the implementation for the
// exact list); the rest of Destination is left as it was.
void CopyBum(TObjBum& destination, const TObjBum& source);

}  // namespace termcore
