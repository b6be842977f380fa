// The filter dialog's trees and conditions without widgets: check states to condition texts,
// descriptions and chosen lists, the OK check, searching, and every produced text read by
// the trading server's own filter reader.
#include <gtest/gtest.h>

#include <functional>

#include "server/OrderFilter.h"
#include "termfilter/FilterChoice.h"

using namespace termfilter;

namespace {

// Two trading systems: ФБ with boards TQBR (two shares and a withdrawn one) and EQOB (a bond);
// FORTS with FUT (a future) and OPT (two options under level 7; level 8 stays empty). A
// security on an unknown board is left out.
struct Refs {
    // The lists live here. lists() hands out pointers to them, and the fixture declares refs
    // before choice, so the lists exist when the trees are built.
    termcore::TObjectList<termcore::TObjTS> ts;
    termcore::TObjectList<termcore::TObjMoney> money;
    termcore::TObjectList<termcore::TObjBoard> boards;
    termcore::TObjectList<termcore::TObjOptionsLevel> levels;
    termcore::TObjectList<termcore::TObjBum> securities;
    termcore::TObjectList<termcore::TObjCli> clients;
    termcore::TObjectList<termcore::TObjAcc> accounts;

    Refs()
    {
        addTs(1, "ФБ ММВБ");
        addTs(2, "FORTS");
        // The money of trading system 1; the tree shows it with Id -1 as "_Деньги.ФБ ММВБ".
        money.Emplace(1, QStringLiteral("ФБ ММВБ"));
        addBoard(10, 1, "TQBR", "Т+ Акции");
        addBoard(11, 1, "EQOB", "Облигации");
        addBoard(20, 2, "FUT", "Фьючерсы");
        // The code "OPT" makes this board receive the options levels.
        addBoard(21, 2, "OPT", "Опционы");
        addLevel(7, "Опционы на Si");
        // No security names level 8, so the build prunes it.
        addLevel(8, "Пустая серия");
        addBum(101, "ГАЗПРОМ ао", "TQBR", 1);
        addBum(102, "Сбербанк", "TQBR", 1);
        // A withdrawn share: kept in the dialog's tree, where ShowDelisted is on, with picture 2,
        // and dropped from the picker's.
        addBum(103, "Старая бумага", "TQBR", 1)->Delisted = 1;
        addBum(123, "ОФЗ 26207", "EQOB", 1);
        addBum(201, "Si-3.27", "FUT", 2);
        auto* o = addBum(202, "Si 90000 CA", "OPT", 2);
        // Market kind 6 hangs the option under level 7 rather than directly under its board.
        o->MarketKind = 6;
        o->OptionsLevelId = 7;
        o = addBum(203, "Si 95000 CA", "OPT", 2);
        o->MarketKind = 6;
        o->OptionsLevelId = 7;
        // No board in any system has code "NONE", so this security is left out.
        addBum(300, "Без площадки", "NONE", 1);

        addCli(1, "Иванов", 0);
        addCli(2, "Петров", 1);   // a sub-client of Иванов
        addCli(3, "Сидоров", 3);  // top level: its own parent
        addAcc(501, "ИВ-1", 1);
        addAcc(502, "ПТ-1", 2);
        addAcc(503, "ПТ-2", 2);
        // No client has Id 99, so this account sits at the root.
        addAcc(504, "Без клиента", 99);
    }
    void addTs(int id, const char* name)
    {
        auto* t = ts.Emplace();
        t->Id = id;
        t->Name = QString::fromUtf8(name);
    }
    void addBoard(int id, int tsId, const char* code, const char* name)
    {
        auto* b = boards.Emplace();
        b->Id = id;
        b->TSId = tsId;
        b->Code = QString::fromUtf8(code);
        b->Name = QString::fromUtf8(name);
    }
    void addLevel(int id, const char* name)
    {
        auto* l = levels.Emplace();
        l->Id = id;
        l->Name = QString::fromUtf8(name);
    }
    termcore::TObjBum* addBum(int id, const char* name, const char* board, int tsId)
    {
        auto* b = securities.Emplace();
        b->Id = id;
        b->Name = QString::fromUtf8(name);
        b->BoardCode = QString::fromUtf8(board);
        // TSId is stored as std::uint8_t; the Ids 1 and 2 used here fit.
        b->TSId = std::uint8_t(tsId);
        return b;
    }
    void addCli(int id, const char* name, int parent)
    {
        auto* c = clients.Emplace();
        c->Id = id;
        c->Name = QString::fromUtf8(name);
        c->ParentId = parent;
    }
    void addAcc(int id, const char* name, int client)
    {
        auto* a = accounts.Emplace();
        a->Id = id;
        a->Name = QString::fromUtf8(name);
        a->ClientId = client;
    }
    // Pointers to this object's lists, in the member order of TRefLists; the Refs must outlive any
    // build that reads them.
    TRefLists lists() const { return {&ts, &money, &boards, &levels, &securities, &clients, &accounts}; }
};

// A tree's shape as text: one line per node, indented, with its mark.
QString shape(const TCheckTree& t)
{
    // Depth is the count of Parent links. The marks are x for checked, ~ for mixed and blank for
    // unchecked; Text supplies the padded Ids.
    QString out;
    for (TCheckNode* n : t.Nodes()) {
        int depth = 0;
        for (TCheckNode* p = n->Parent; p; p = p->Parent)
            ++depth;
        const char mark = n->State == TCheck::Checked ? 'x' : n->State == TCheck::Mixed ? '~' : ' ';
        out += QString(depth * 2, u' ') + u'[' + QChar(mark) + QStringLiteral("] ") + n->Text() + u'\n';
    }
    return out;
}

// The first node of that kind and Id in pre-order, or nullptr.
TCheckNode* node(const TCheckTree& t, int kind, int id) { return t.FindId(id, {kind}); }

// The server's own reader takes the text.
bool serverReads(const QString& text)
{
    std::string error;
    // A text counts as read when parse returns a value; the error message is not inspected.
    return server::TOrderFilter::parse(text.toStdString(), &error).has_value();
}

class Filter : public ::testing::Test {
protected:
    // Shown leaves StatusBoxes alone, so all three boxes are set here and the initial choice
    // passes Validate.
    Filter()
    {
        choice.BuildAccounts(refs.lists());
        choice.BuildSecurities(refs.lists());
        choice.Shown(kOrdersFilter);
        choice.StatusBoxes = sbActive | sbFilled | sbCancelled;
    }
    Refs refs;
    TFilterChoice choice;
};

}  // namespace

TEST_F(Filter, TreesAreBuiltFromTheReferenceLists)
{
    // Money precedes the boards under ФБ ММВБ because it is added first. Level 8 and "Без
    // площадки" are absent, and the withdrawn share is present because ShowDelisted starts on.
    EXPECT_EQ(shape(choice.Securities).toStdString(),
              "[x] ВСЕ БУМАГИ\n"
              "  [x] ФБ ММВБ\n"
              "    [x] _Деньги.ФБ ММВБ\n"
              "    [x] Т+ Акции\n"
              "      [x] 0101 ГАЗПРОМ ао\n"
              "      [x] 0102 Сбербанк\n"
              "      [x] 0103 Старая бумага\n"
              "    [x] Облигации\n"
              "      [x] 0123 ОФЗ 26207\n"
              "  [x] FORTS\n"
              "    [x] Фьючерсы\n"
              "      [x] 0201 Si-3.27\n"
              "    [x] Опционы\n"
              "      [x] Опционы на Si\n"
              "        [x] 0202 Si 90000 CA\n"
              "        [x] 0203 Si 95000 CA\n");
    EXPECT_EQ(node(choice.Securities, nkSecurity, 103)->Picture, 2);
    // Accounts before clients, each by name; a client with a sub-client gets picture 3.
    EXPECT_EQ(shape(choice.Accounts).toStdString(),
              "[x] ВСЕ СЧЕТА\n"
              "  [x] 0504 Без клиента\n"
              "  [x] Иванов\n"
              "    [x] 0501 ИВ-1\n"
              "    [x] Петров\n"
              "      [x] 0502 ПТ-1\n"
              "      [x] 0503 ПТ-2\n"
              "  [x] Сидоров\n");
    // Иванов has the sub-client Петров, hence picture 3.
    EXPECT_EQ(node(choice.Accounts, nkClient, 1)->Picture, 3);

    // Without client names a flat sorted list; the picker's tree: no money, no withdrawn, unchecked.
    choice.ShowClientNames = false;
    // A rebuild is needed because the flag is read only at build time; all four accounts then sit
    // at the root.
    choice.BuildAccounts(refs.lists());
    EXPECT_EQ(choice.Accounts.Root()->Children.size(), 4u);
    TCheckTree picker;
    // No money, no withdrawn securities, root unchecked.
    BuildSecurityTree(picker, refs.lists(), false, false, false);
    // Money has Id -1 in the dialog's tree; here it is absent.
    EXPECT_FALSE(node(picker, nkMoney, -1));
    EXPECT_FALSE(node(picker, nkSecurity, 103));
    EXPECT_EQ(picker.Root()->State, TCheck::Unchecked);
}

TEST_F(Filter, CheckMarksFollowChildrenAndParents)
{
    TCheckTree& t = choice.Securities;
    // Unchecking the root clears every node.
    t.SetChecked(t.Root(), false);
    // 102 and 103 stay unchecked, so board 10, its system and the root turn Mixed.
    t.SetChecked(node(t, nkSecurity, 101), true);
    EXPECT_EQ(node(t, nkBoard, 10)->State, TCheck::Mixed);
    EXPECT_EQ(node(t, nkTradingSystem, 1)->State, TCheck::Mixed);
    EXPECT_EQ(t.Root()->State, TCheck::Mixed);
    t.Toggle(node(t, nkBoard, 10));  // mixed becomes unchecked
    // Board 10 held the only checked security, so every ancestor settles to Unchecked.
    EXPECT_EQ(t.Root()->State, TCheck::Unchecked);
    // FORTS goes from Unchecked to Checked, and the options under level 7 follow.
    t.Toggle(node(t, nkTradingSystem, 2));
    EXPECT_TRUE(node(t, nkSecurity, 202)->Checked());
    // Inverting flips the leaves: FORTS off, ФБ on.
    t.InvertLeaves({nkSecurity, nkMoney, nkBoard});
    // Under ФБ ММВБ the money and securities were unchecked and become checked; the FORTS
    // securities flip off. Levels are not leaves and only follow their children.
    EXPECT_EQ(node(t, nkTradingSystem, 1)->State, TCheck::Checked);
    EXPECT_EQ(node(t, nkTradingSystem, 2)->State, TCheck::Unchecked);
}

TEST_F(Filter, CheckStatesGiveConditionTextsTheServerReads)
{
    using Setup = std::function<void(TFilterChoice&)>;
    // Each setup clears the securities tree and checks only the listed nodes; accounts stay fully
    // checked.
    auto only = [](std::vector<std::pair<int, int>> nodes) {
        return Setup([nodes](TFilterChoice& c) {
            c.Securities.SetChecked(c.Securities.Root(), false);
            for (auto [kind, id] : nodes)
                c.Securities.SetChecked(node(c.Securities, kind, id), true);
        });
    };
    const struct {
        const char* name;
        Setup setup;
        const char* text;
        const char* description;
        const char* securities;
        const char* accounts;
    } cases[] = {
        {"everything", [](TFilterChoice&) {}, "", "", "", ""},
        {"one board in a partly checked system", only({{nkBoard, 10}}), " AND (BOARD='TQBR')", " | Все Т+ Акции",
         "101,102,103", ""},
        {"a whole system and one security", only({{nkTradingSystem, 2}, {nkSecurity, 101}}),
         " AND (ID_BUM=101 OR TS=2)", " | ГАЗПРОМ ао | Все FORTS", "101,201,202,203", ""},
        {"an option inside its level", only({{nkSecurity, 202}}), " AND (ID_BUM=202)", " | Si 90000 CA", "202", ""},
        {"accounts of a sub-client", [](TFilterChoice& c) {
             // Checking Петров checks its two accounts, and Иванов becomes Mixed.
             c.Accounts.SetChecked(c.Accounts.Root(), false);
             c.Accounts.SetChecked(node(c.Accounts, nkClient, 2), true);
         },
         " AND (ID_ACC=502 OR ID_ACC=503)", ", ПТ-1, ПТ-2", "", "502,503"},
        {"sell only, filled and cancelled", [](TFilterChoice& c) {
             // With Buy off, sell remains; boxes 2 + 4 give code 6.
             c.Buy = false;
             c.StatusBoxes = sbFilled | sbCancelled;
         },
         " AND BUY_SELL='S' AND order_status>10", " {продажа} ~ Удовлетворенные Отмененные", "", ""},
        {"buy only, active", [](TFilterChoice& c) {
             // With Sell off, buy remains; the active box alone gives code 1.
             c.Sell = false;
             c.StatusBoxes = sbActive;
         },
         " AND BUY_SELL='B' AND order_status<11", " {покупка} ~ Активные", "", ""},
        // Only money is checked and the window leaves money out: a condition nothing meets.
        {"money alone", only({{nkMoney, -1}}), " AND (ID_BUM=0)", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh choice per case, so one setup's checks never reach the next. StatusBoxes 7 means
        // no status restriction unless the setup changes it.
        TFilterChoice f;
        f.BuildAccounts(refs.lists());
        f.BuildSecurities(refs.lists());
        f.Shown(kOrdersFilter);
        f.StatusBoxes = 7;
        c.setup(f);
        // Result(false) leaves money out, which is why "money alone" gives ID_BUM=0 with an empty
        // description and an empty list.
        const TFilterResult r = f.Result(false);
        EXPECT_EQ(r.Text.toStdString(), c.text);
        EXPECT_EQ(r.Description.toStdString(), c.description);
        EXPECT_EQ(r.Securities.join(u',').toStdString(), c.securities);
        EXPECT_EQ(r.Accounts.join(u',').toStdString(), c.accounts);
        // Each produced text must pass both the client-side check and the server's parser.
        EXPECT_TRUE(IsValidFilterText(r.Text));
        EXPECT_TRUE(serverReads(r.Text));
    }
    // Every status code has its text, and the server reads each.
    const char* statuses[] = {" AND order_status<11", " AND order_status=11", " AND order_status<20",
                              " AND order_status>19", " AND order_status<>11", " AND order_status>10"};
    // Codes 1 to 6 are every sum of box weights except 0 and 7.
    for (int code = 1; code <= 6; ++code) {
        EXPECT_EQ(StatusConditionText(code).toStdString(), statuses[code - 1]);
        EXPECT_TRUE(serverReads(StatusConditionText(code)));
    }
}

TEST_F(Filter, BoardCodesAreQuotedWithDoubledQuotes)
{
    // Index 0 is board 10, TQBR, added first.
    refs.boards.At(0)->Code = QStringLiteral("TQ'BR");
    // The securities follow the new code; otherwise no board would match them and they would be
    // left out.
    for (auto& s : refs.securities)
        if (s->BoardCode == QLatin1String("TQBR"))
            s->BoardCode = QStringLiteral("TQ'BR");
    choice.BuildSecurities(refs.lists());
    choice.Securities.SetChecked(choice.Securities.Root(), false);
    choice.Securities.SetChecked(node(choice.Securities, nkBoard, 10), true);
    // Board 10 is the only checked node and its system is Mixed, so the board gives the term.
    const QString text = choice.SecuritiesCondition(nullptr, false);
    EXPECT_EQ(text.toStdString(), " AND (BOARD='TQ''BR')");
    EXPECT_TRUE(IsValidFilterText(text));
    // The server reads the code back with one quote.
    auto f = server::TOrderFilter::parse(text.toStdString());
    ASSERT_TRUE(f);
    // The parsed filter matches the code with its single quote, not the code without it.
    server::TOrderFacts order;
    order.board = "TQ'BR";
    EXPECT_TRUE(f->matches(order));
    order.board = "TQBR";
    EXPECT_FALSE(f->matches(order));
    // A quote that closes the literal early is refused by both readers.
    for (const char* bad : {" AND (BOARD='TQ'';DROP')", " AND (BOARD='TQ' OR 1=1)"}) {
        EXPECT_FALSE(IsValidFilterText(QString::fromUtf8(bad))) << bad;
        EXPECT_FALSE(serverReads(QString::fromUtf8(bad))) << bad;
    }
}

TEST_F(Filter, OkIsRefusedInOrderAndWhenAPartlyCheckedRootGivesNoTerm)
{
    // Fixture state: everything checked, both sides on, all status boxes set.
    EXPECT_EQ(choice.Validate(), QString());
    // A client without accounts is all that is checked: the root is mixed, but nothing is chosen.
    choice.Accounts.SetChecked(choice.Accounts.Root(), false);
    // Сидоров has no accounts; his checked leaf makes the root Mixed while accountTerms gives
    // nothing.
    choice.Accounts.SetChecked(node(choice.Accounts, nkClient, 3), true);
    EXPECT_EQ(choice.Accounts.Root()->State, TCheck::Mixed);
    EXPECT_EQ(choice.Validate(), QStringLiteral("Не выбран ни один счет!"));
    // One account is enough to give a term.
    choice.Accounts.SetChecked(node(choice.Accounts, nkAccount, 501), true);
    EXPECT_EQ(choice.Validate(), QString());

    choice.Securities.SetChecked(choice.Securities.Root(), false);
    EXPECT_EQ(choice.Validate(), QStringLiteral("Не выбран ни один инструмент!"));
    choice.Securities.SetChecked(node(choice.Securities, nkMoney, -1), true);  // money counts as chosen
    EXPECT_EQ(choice.Validate(), QString());
    // Both sides off is refused before status is looked at.
    choice.Buy = choice.Sell = false;
    EXPECT_EQ(choice.Validate(), QStringLiteral("Неправильно установлен фильтр покупки\\продажи!"));
    choice.Buy = true;
    // With Buy back on and no status box set, the status check is the first to fail.
    choice.StatusBoxes = 0;
    EXPECT_EQ(choice.Validate(), QStringLiteral("Неправильно установлен фильтр статуса заявок!"));
    // Groups the window does not show are not checked.
    choice.Shown(kPositionsFilter);
    EXPECT_EQ(choice.Validate(), QString());
    // Shown leaves Short and Long as they were, so they are turned off here.
    choice.Shown(kPositionsFilter | foPosition);
    choice.Short = choice.Long = false;
    EXPECT_EQ(choice.Validate(), QStringLiteral("Неправильно установлен фильтр позиции!"));
}

TEST_F(Filter, SearchByNumberSubstringAndLongestPrefix)
{
    const TCheckTree& s = choice.Securities;
    // The calls below rely on the default form reading "*" as a substring search.
    const TSearchKinds kinds = SecuritySearch();
    // Returns 0 when nothing is found; no security has Id 0.
    auto found = [&](const char* text, TCheckNode* from = nullptr) {
        TCheckNode* n = FindNode(s, QString::fromUtf8(text), from, kinds);
        return n ? n->Id : 0;
    };
    EXPECT_EQ(found("123"), 123);      // the number, though a name could start with it
    EXPECT_EQ(found("*9000"), 202);    // anywhere in the name
    EXPECT_EQ(found("*сбер"), 102);
    EXPECT_EQ(found("сбх"), 102);      // the longest common prefix
    EXPECT_EQ(found("SI"), 201);       // the first of equally long matches
    // Starting from FORTS itself, the search still reaches 201, the first security below it.
    EXPECT_EQ(found("SI", node(s, nkSecurity, 201)->Parent->Parent), 201);
    // Next(201) is the board "Опционы", so 201 lies behind the start and 202 is the first full
    // match.
    EXPECT_EQ(found("SI", TCheckTree::Next(node(s, nkSecurity, 201))), 202);  // searching on
    // A number with no such Id finds nothing; there is no fall-back to names.
    EXPECT_EQ(found("999"), 0);
    // No name starts with "Щ", so no prefix forms.
    EXPECT_EQ(found("Щ"), 0);
    // Without the substring form (the picker), "*" is read as a prefix.
    EXPECT_EQ(FindNode(s, QStringLiteral("*9000"), nullptr, SecuritySearch(false)), nullptr);
    // Accounts: by number, by a client's name fragment.
    EXPECT_EQ(FindNode(choice.Accounts, QStringLiteral("502"), nullptr, AccountSearch())->Name, QStringLiteral("ПТ-1"));
    // For accounts, a "*" fragment reaches client names as well.
    EXPECT_EQ(FindNode(choice.Accounts, QStringLiteral("*дор"), nullptr, AccountSearch())->Name,
              QStringLiteral("Сидоров"));
}

TEST(FilterGrammar, RestoredTextsAreCheckedLikeTheServerReadsThem)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {" AND (ID_ACC=501 OR ID_ACC=502)", true},
        {" AND (TS=1 OR BOARD='TQBR' OR ID_BUM=7)", true},
        {" AND (BOARD='A''B')", true},
        {" AND BUY_SELL='S' AND order_status<>11", true},
        {" AND ()", false},
        {" AND (ID_ACC=1", false},
        {" AND (ID_ACC=1) OR 1=1", false},
        {" AND (ID_BUM=-1)", false},
        {"; DELETE FROM orders", false},
        {" AND (BOARD='')", false},
    };
    // Only texts expected to be valid also go to the server's parser; refused ones are checked by
    // IsValidFilterText alone.
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidFilterText(QString::fromUtf8(c.text)), c.valid) << c.text;
        if (c.valid) {
            EXPECT_TRUE(serverReads(QString::fromUtf8(c.text))) << c.text;
        }
    }
}
