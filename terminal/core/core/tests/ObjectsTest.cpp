// Domain objects, list helpers and the sorted index over the securities.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "termcore/ObjectSortIndex.h"
#include "termcore/Objects.h"

using namespace termcore;

namespace {

// Appends a new object through Emplace, sets its Id and a name built from it (id 7 gives "bum7"),
// and returns the pointer the list holds, so tests can compare it with what the index finds.
TObjBum* addBum(TObjectList<TObjBum>& list, int id)
{
    auto* b = list.Emplace();
    b->Id = id;
    b->Name = QString("bum%1").arg(id);
    return b;
}

}  // namespace

// The ids go in out of order (9, 3, 7), so a hit depends on the index sorting them; the misses
// probe below the smallest key, between neighbours, above the largest, and 0 and -1.
TEST(SortIndex, FindsExactlyTheIdsPresent)
{
    TObjectList<TObjBum> list;
    for (int id : {9, 3, 7})
        addBum(list, id);
    auto index = TObjectSortIndex<TObjBum>::ById();
    index.SetSource(&list);
    for (int id : {3, 7, 9}) {
        ASSERT_NE(index.Find(id), nullptr) << id;
        EXPECT_EQ(index.Find(id)->Id, id);
    }
    for (int id : {2, 8, 10, 0, -1})
        EXPECT_EQ(index.Find(id), nullptr) << id;

    // Moving the source to a one-element list checks that the old ids are gone and that both
    // neighbours of a lone key miss.
    TObjectList<TObjBum> one;
    addBum(one, 5);
    index.SetSource(&one);
    EXPECT_NE(index.Find(5), nullptr);
    EXPECT_EQ(index.Find(4), nullptr);
    EXPECT_EQ(index.Find(6), nullptr);

    // An empty source and a default-constructed index must both answer null without reading any
    // element.
    TObjectList<TObjBum> none;
    index.SetSource(&none);
    EXPECT_EQ(index.Find(5), nullptr);
    EXPECT_EQ(TObjectSortIndex<TObjBum>().Find(5), nullptr);   // no key comparison
}

// Checks Find against std::set for random distinct ids at several sizes; the fixed seed 7 draws
// the same ids on every run, so a failure can be reproduced.
TEST(SortIndex, AgreesWithASetOverManyIds)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-5000, 5000);
    for (int size : {2, 3, 4, 17, 1000}) {
        TObjectList<TObjBum> list;
        std::set<int> ids;
        // insert().second is false for a repeated draw, so the loop runs until there are size
        // distinct ids and the list never holds a duplicate Id.
        while (static_cast<int>(ids.size()) < size) {
            const int id = dist(rng);
            if (ids.insert(id).second)
                addBum(list, id);
        }
        auto index = TObjectSortIndex<TObjBum>::ById();
        index.SetSource(&list);
        // The keys run one past each end of the drawn range; with the 1000-element list only every
        // third key is probed.
        for (int k = -5001; k <= 5001; k += (size < 100 ? 1 : 3)) {
            TObjBum* found = index.Find(k);
            ASSERT_EQ(found != nullptr, ids.count(k) == 1) << "size " << size << " key " << k;
            if (found) {
                EXPECT_EQ(found->Id, k);
            }
        }
    }
}

// The cache of the last hit must not survive a reload of the list: after the securities
// are freed and loaded again, a search for the same Id gives the new object.
TEST(SortIndex, ReloadedListNeverYieldsAFreedObject)
{
    TObjectList<TObjBum> list;
    addBum(list, 3);
    addBum(list, 7);
    auto index = TObjectSortIndex<TObjBum>::ById();
    index.SetSource(&list);
    ASSERT_NE(index.Find(7), nullptr);
    // A non-null Cached() shows the last Find left a hit behind, which the reload below must not
    // hand back.
    ASSERT_NE(index.Cached(), nullptr);

    list.Clear();
    TObjBum* fresh = addBum(list, 7);
    fresh->Name = "reloaded";
    // Clear frees the old objects; Rebuild after the reload must empty the cache as well as
    // re-sort.
    index.Rebuild();
    EXPECT_EQ(index.Cached(), nullptr);
    EXPECT_EQ(index.Find(7), fresh);

    // Even when the owner forgets to rebuild, the index notices the change.
    list.Clear();
    TObjBum* again = addBum(list, 7);
    EXPECT_EQ(index.Find(7), again);
    // Removing the only object leaves Count at zero, and Find answers null for the Id it found one
    // line earlier.
    list.Remove(again);
    EXPECT_EQ(index.Find(7), nullptr);
    EXPECT_EQ(index.Count(), 0u);

    // A list that is gone leaves an empty index behind.
    {
        // temp is destroyed at the end of this block; afterwards the index has no source and finds
        // nothing.
        TObjectList<TObjBum> temp;
        addBum(temp, 1);
        index.SetSource(&temp);
        ASSERT_NE(index.Find(1), nullptr);
    }
    EXPECT_EQ(index.Find(1), nullptr);
    EXPECT_EQ(index.Source(), nullptr);
}

// A money object takes the negated trading-system id as its Id (3 gives -3) and gets a name made
// of a fixed prefix and the given name.
TEST(Objects, DerivedReferenceObjects)
{
    TObjMoney money(3, "ФБ ММВБ");
    EXPECT_EQ(money.ObjType, otMoney);
    EXPECT_EQ(money.Id, -3);
    EXPECT_EQ(money.TSId, 3);
    EXPECT_EQ(money.Name, "_Деньги.ФБ ММВБ");
    EXPECT_EQ(TExchangeIndex().MarketKind, 8);

    TObjBum bum;
    bum.Code = "GAZP";
    bum.Name = "Газпром %CODE%";
    TObjTS ts;
    // The template holds %CODE% twice and the name holds %CODE% too; the expected text shows only
    // the template's first %CODE% becomes the code, and the name goes in unchanged.
    ts.DisplayTemplate = "%CODE% - %TEXT% (%CODE%)";
    EXPECT_EQ(ts.DisplayName(bum), "GAZP - Газпром %CODE% (%CODE%)");   // each replaced once

    TObjAcc acc;
    acc.Id = 42;
    acc.Name = "Основной";
    // The account's display name pads the Id to four digits before the name: 42 gives "0042".
    EXPECT_EQ(acc.DisplayName(), "0042 Основной");

    bum.PlacementAllowed = 1;
    EXPECT_EQ(bum.PlacementName(), "Газпром %CODE% (Размещение)");
    // HasChart needs both a storage id and a chart code; the storage id alone still leaves it
    // false.
    EXPECT_FALSE(bum.HasChart());
    bum.ChartStorageId = 2;
    EXPECT_FALSE(bum.HasChart());
    bum.ChartCode = "GAZP";
    EXPECT_TRUE(bum.HasChart());
}

TEST(Objects, QuoteGroupCountsEverythingElseAsShares)
{
    TObjBum b;
    // Pairs of market kind and expected group: kinds 2, 5, 6 and 8 map to themselves, and every
    // other value here, including 0, 9 and -1, maps to 1.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 5}, {6, 6}, {7, 1}, {8, 8}, {9, 1}, {-1, 1}};
    for (auto [kind, group] : cases) {
        b.MarketKind = kind;
        EXPECT_EQ(QuoteGroup(b), group) << kind;
    }
}

// Every source field gets a non-default value, so a zero or empty field in the copy shows what
// CopyBum skips: repo, margin, options level and both chart fields.
TEST(Objects, CopyBumCopiesOnlyWhatGroupOrdersNeed)
{
    TObjBum s;
    s.Id = 5; s.Lot = 10; s.Decimals = 2; s.Nominal = 1000; s.Name = "n"; s.BoardCode = "TQBR";
    s.Code = "c"; s.RegCode = "r"; s.TSId = 1; s.SecType = 2; s.AccruedInterest = 1.5;
    s.Delisted = 1; s.RpsAllowed = 1; s.PlacementAllowed = 1; s.MarketKind = 2;
    s.RepoAllowed = 1; s.BuyMargin = 3; s.OptionsLevelId = 4; s.ChartCode = "x"; s.ChartStorageId = 9;
    TObjBum d;
    CopyBum(d, s);
    EXPECT_EQ(d.Id, 5);
    EXPECT_EQ(d.Lot, 10);
    EXPECT_EQ(d.BoardCode, "TQBR");
    EXPECT_EQ(d.AccruedInterest, 1.5);
    EXPECT_EQ(d.MarketKind, 2);
    EXPECT_EQ(d.PlacementAllowed, 1);
    EXPECT_EQ(d.RepoAllowed, 0);
    EXPECT_EQ(d.BuyMargin, 0);
    EXPECT_EQ(d.OptionsLevelId, 0);
    EXPECT_TRUE(d.ChartCode.isEmpty());
    EXPECT_EQ(d.ChartStorageId, 0);
}

TEST(Objects, ListHelpers)
{
    TObjectList<TBaseSimpleObject> list;
    // Both objects share the second argument 7, so FindObject must match both arguments; (3, 8)
    // finds nothing.
    list.Emplace(2, 7);
    auto* board = list.Emplace(3, 7);
    EXPECT_EQ(FindObject(list, 3, 7), board);
    EXPECT_EQ(FindObject(list, 3, 8), nullptr);

    TObjCli a, b;
    a.Id = 1;
    b.Id = 2;
    // The first entry has a null object; IndexOfId returns the entry's position (2 for Id 2) and
    // -1 when no object has the Id.
    const TStringObjectList strings{{"none", nullptr}, {"a", &a}, {"b", &b}};
    EXPECT_EQ(IndexOfId(strings, 2), 2);
    EXPECT_EQ(IndexOfId(strings, 3), -1);

    // ValueAt returns everything after the first '=', so "fltr=a=b" gives "a=b"; an entry with no
    // '=' and an index out of range give an empty string.
    const QStringList pairs{"chto=1425", "fltr=a=b", "plain"};
    EXPECT_EQ(ValueAt(pairs, 0), "1425");
    EXPECT_EQ(ValueAt(pairs, 1), "a=b");
    EXPECT_EQ(ValueAt(pairs, 2), "");
    EXPECT_EQ(ValueAt(pairs, -1), "");
    EXPECT_EQ(ValueAt(pairs, 3), "");
    EXPECT_EQ(IRUnitName(irPieces), "Ценных бумаг,шт.");
}
