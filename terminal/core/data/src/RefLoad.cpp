// The reference-data load chain of TMainDataModule and the reading of its lists.
//
// Each list is asked for with its list code on its session, and its answer comes back to the
// continuation given with the query, which reads the list and calls RefStepDone with the list's
// step; the step logs, asks for the next lists and fills the dialogs whose data is now present.
// Four chains run side by side: trading systems -> boards -> options levels -> securities ->
// (active orders, counterparties, declarations); clients -> accounts; active orders ->
// (statuses, types, conditional kinds); declarations -> their accounts -> rules -> securities.
//
// A bad value loses only its own row: the row is logged with the reader's text and its number,
// and the rest of the answer is read.

#include <QCoreApplication>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "session/MetadataParser.h"
#include "termcore/Convert.h"
#include "termcore/Query.h"
#include "termdata/MainDataModule.h"
#include "termdata/RefLists.h"

namespace termdata {

using namespace termcore;

namespace list = protocol::list;
using session::TAnswerRows;

// ---------------------------------------------------------------- row layouts

namespace reflist {

// Trading systems are read by position, id, name and display template in columns 0 to 2. The table
// is a function-local static, built on the first call and shared by every later reading of the
// list.
const TColumns<TObjTS>& TradingSystems()
{
    static const TColumns<TObjTS> c = {col::Int(&TObjTS::Id, 0), col::Text(&TObjTS::Name, 1),
                                       col::Text(&TObjTS::DisplayTemplate, 2)};
    return c;
}

// The board code comes first. Column 2 ties each board to the id of its trading system.
const TColumns<TObjBoard>& Boards()
{
    static const TColumns<TObjBoard> c = {col::Text(&TObjBoard::Code, 0), col::Text(&TObjBoard::Name, 1),
                                          col::Int(&TObjBoard::TSId, 2)};
    return c;
}

const TColumns<TObjOptionsLevel>& OptionsLevels()
{
    static const TColumns<TObjOptionsLevel> c = {col::Int(&TObjOptionsLevel::Id, 0),
                                                 col::Text(&TObjOptionsLevel::Name, 1)};
    return c;
}

// Columns 0 to 20 are read by position. The five Field columns at the end are found by field name,
// because readSecurities reads this answer through the session's metadata in fillDescribed. Unlike
// the plain Int columns, the IntOr columns name 0 as their fallback.
const TColumns<TObjBum>& Securities()
{
    namespace field = protocol::metadata::field;
    using B = TObjBum;
    static const TColumns<TObjBum> c = {
        col::Int(&B::Id, 0),
        col::Text(&B::Name, 1),
        col::Trimmed(&B::Code, 2),
        col::Text(&B::BoardCode, 3),
        col::Int(&B::Lot, 4),
        col::Int(&B::Nominal, 5),
        col::Int(&B::Decimals, 6),
        col::Float(&B::AccruedInterest, 7),
        col::Int(&B::SecType, 8),
        col::Int(&B::TSId, 9),
        col::Int(&B::Delisted, 10),
        col::Text(&B::RegCode, 11),
        col::IntOr(&B::RpsAllowed, 12, 0),
        col::IntOr(&B::PlacementAllowed, 13, 0),
        col::Int(&B::MarketKind, 14),
        // A bad collateral leaves it (and the selling one after a bad buying one) 0 and loses
        // nothing else.
        col::Optional<B>({col::Float(&B::BuyMargin, 15), col::Float(&B::SellMargin, 16)}),
        col::IntOr(&B::RepoAllowed, 17, 0),
        col::IntOr(&B::OptionsLevelId, 18, 0),
        col::IntOr(&B::ChartStorageId, 19, 0),
        col::Text(&B::ChartCode, 20),
        col::FieldFloat(&B::ExchangeNominal, field::kExchangeNominal),
        col::FieldDate(&B::BondExpDate, field::kBondExpiry),
        col::FieldDate(&B::NearCouponDate, field::kNearCouponDate),
        col::FieldFloat(&B::NearCouponSum, field::kNearCouponSum),
        col::FieldInt(&B::NearCouponPeriod, field::kNearCouponPeriod),
    };
    return c;
}

// Column 2 holds the parent id of a client.
const TColumns<TObjCli>& Clients()
{
    static const TColumns<TObjCli> c = {col::Int(&TObjCli::Id, 0), col::Text(&TObjCli::Name, 1),
                                        col::Int(&TObjCli::ParentId, 2)};
    return c;
}

// Column 2 ties an account to a client of the clients list, which step 0 asks for before the
// accounts in step 1.
const TColumns<TObjAcc>& Accounts()
{
    static const TColumns<TObjAcc> c = {col::Int(&TObjAcc::Id, 0), col::Text(&TObjAcc::Name, 1),
                                        col::Int(&TObjAcc::ClientId, 2), col::Int(&TObjAcc::Extra, 3)};
    return c;
}

// Counterparty id, code and name are read in columns 0 to 2.
const TColumns<TObjRpsContragent>& Counterparties()
{
    using C = TObjRpsContragent;
    static const TColumns<C> c = {col::Int(&C::ContragentId, 0), col::Text(&C::Code, 1), col::Text(&C::Name, 2)};
    return c;
}

const TColumns<TObjIRGroup>& Declarations()
{
    static const TColumns<TObjIRGroup> c = {col::Int(&TObjIRGroup::Id, 0), col::Text(&TObjIRGroup::Name, 1)};
    return c;
}

// GroupId in column 2 refers to the Id of a declaration read by Declarations.
const TColumns<TObjIRAccount>& DeclarationAccounts()
{
    using A = TObjIRAccount;
    static const TColumns<A> c = {col::Int(&A::Id, 0), col::Text(&A::Name, 1), col::Int(&A::GroupId, 2)};
    return c;
}

// Unlike the other lists, the declaration id comes first in column 0 and the rule's own id in
// column 1. Min and Max each have a unit column after them.
const TColumns<TObjIRRule>& DeclarationRules()
{
    using R = TObjIRRule;
    static const TColumns<R> c = {col::Int(&R::GroupId, 0), col::Int(&R::Id, 1),      col::Float(&R::Min, 2),
                                  col::Int(&R::MinUnit, 3), col::Float(&R::Max, 4), col::Int(&R::MaxUnit, 5)};
    return c;
}

// The row's own Id is in column 2. readDeclarationSecurities puts that Id, not SecurityId, into
// its rule's SecurityIds.
const TColumns<TObjIRBum>& DeclarationSecurities()
{
    using B = TObjIRBum;
    static const TColumns<B> c = {col::Int(&B::RuleId, 0), col::Int(&B::SecurityId, 1), col::Int(&B::Id, 2)};
    return c;
}

// Every column is found by field name, so the order of the columns in the answer does not matter.
// readExchangeIndices reads it through the metadata of sesExchIndex.
const TColumns<TExchangeIndex>& ExchangeIndices()
{
    using X = TExchangeIndex;
    static const TColumns<X> c = {col::FieldInt(&X::Id, "INDEX_ID"),         col::FieldText(&X::Name, "INDEX_NAME"),
                                  col::FieldInt(&X::TSId, "TS"),             col::FieldText(&X::BoardCode, "BOARD"),
                                  col::FieldText(&X::Code, "CODE"),
                                  col::FieldInt(&X::ChartStorageId, "GRAPHIC_STORAGE_ID")};
    return c;
}

}  // namespace reflist

// ---------------------------------------------------------------- the chain

bool TMainDataModule::AllRefLoaded() const
{
    // This is true only once every entry of LoadFlags is set, and RefStepDone sets the entry of
    // each step after its case has run. An empty flag array would count as loaded.
    for (bool f : LoadFlags)
        if (!f)
            return false;
    return true;
}

void TMainDataModule::progressStep()
{
    // The count stops at kProgressSteps, so later ticks repeat the full mark. Example: with 5 of
    // 20 ticks, 25.0 is passed to FormatFloat with "#0%".
    if (progress_ < kProgressSteps)
        ++progress_;
    emit ProgressAdvanced(progress_, kProgressSteps,
                          FormatFloat(QStringLiteral("#0%"), double(progress_) / kProgressSteps * 100.0));
}

// The message is logged first. The user is told only if a Questions object is set, and the
// terminal is stopped either way. RefStepDone calls this for any exception thrown by a step.
void TMainDataModule::fatal(const QString& message)
{
    WriteLog(QStringLiteral("Ошибка при загрузке справочников ") + message);
    if (options_.Questions)
        options_.Questions->Ask(QStringLiteral("Ошибка при загрузке справочников. Работать не буду."), TMsgType::Error,
                                mbCancel, 0);
    options_.Terminate();
}

TListLoader TMainDataModule::loader(const char* prefix, int level)
{
    // The loader writes its rows' errors through WriteLog under the given prefix and level. The
    // lambda keeps this, so a loader must not outlive the module.
    return TListLoader([this](const QString& text, int l) { WriteLog(text, l); }, QString::fromUtf8(prefix), level);
}

void TMainDataModule::askList(session::TBrokerSession& s, int code, std::function<void(const TAnswerRows&)> read,
                              int step)
{
    // A reference list is asked for with "chto=<code>" alone, without the NUL that would
    // start a next parameter.
    const TQuery q = TQuery::List(code);
    // Params ends in a NUL to start the next parameter, and it is chopped here so that the query
    // carries only the list code.
    QString params = q.Params();
    if (params.endsWith(QChar(0)))
        params.chop(1);
    // Reading comes before RefStepDone, so the fills of that step already see the new list. The
    // continuation keeps this, so the module must outlive every pending query.
    s.Query(q.Name(), params, [this, read = std::move(read), step](const TAnswerRows& a) {
        read(a);
        RefStepDone(step);
    });
}

// Step numbers are not in chain order. Example: 0 asks for lists answered as steps 1 and 3, 4
// leads to 15, which runs 16 at once, and 16 leads to 5.
void TMainDataModule::RefStepDone(int step)
{
    try {
        switch (step) {
        case 0:
            WriteLog(QStringLiteral("Начало чтения справочников"));
            // Clearing the flags lets a chain started again wait for every list anew.
            // chainRunning_ keeps the completion check below from firing outside a chain started
            // here.
            LoadFlags.fill(false);
            chainRunning_ = true;
            progress_ = 0;
            emit ProgressShow(kProgressSteps);
            // Two chains start at once on two sessions: trading systems lead to step 3, and
            // clients lead to step 1.
            askList(sesSecurities, list::kTradingSystems, [this](const TAnswerRows& a) { readTradingSystems(a); }, 3);
            askList(sesAccCli, list::kClients, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesAccCliData1! ").Fill(ClientList, a, reflist::Clients());
            }, 1);
            break;
        case 1:
            WriteLog(QStringLiteral("Прочитан справочник клиентов"));
            askList(sesAccCli, list::kAccounts, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesAccCliData2! ").Fill(AccountList, a, reflist::Accounts());
            }, 2);
            break;
        case 2:
            WriteLog(QStringLiteral("Прочитан справочник счетов"));
            // The account trees and lists can be filled here because the accounts answer has just
            // been read into AccountList.
            progressStep();
            WriteLog(QStringLiteral("Заполнение дерево счетов в форме Фильтр"));
            fill(TRefFill::FilterAccounts);
            progressStep();
            WriteLog(QStringLiteral("Заполнение списка счетов в форме Заявки РПС"));
            fill(TRefFill::RpsAccounts);
            progressStep();
            WriteLog(QStringLiteral("Заполнение списка счетов в форме Заявки РEPO"));  // Cyrillic Р, Latin EPO
            fill(TRefFill::RepoAccounts);
            break;
        case 3:
            WriteLog(QStringLiteral("Прочитан справочник площадок"));
            askList(sesSecurities, list::kBoards, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesSecuritiesData2! ").Fill(BoardList, a, reflist::Boards());
            }, 4);
            break;
        case 4:
            WriteLog(QStringLiteral("Прочитан справочник режимы торгов"));
            askList(sesSecurities, list::kOptionsLevels, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesSecuritiesData2! ").Fill(OptionsLevelList, a, reflist::OptionsLevels());
            }, 15);
            break;
        case 15:
            // The nested call sets flag 16 and runs its completion check before flag 15 is set.
            // Completion can therefore only be reported once control is back in step 15.
            RefStepDone(16);
            break;
        case 16:
            emit RefStage(1);
            // Securities are asked for only once trading systems, boards and options levels have
            // all been read.
            askList(sesSecurities, list::kSecurities, [this](const TAnswerRows& a) { readSecurities(a); }, 5);
            break;
        case 5:
            WriteLog(QStringLiteral("Прочитан справочник бумаг"));
            progressStep();
            emit RefStage(2);
            // Three requests on three sessions go out together; they come back as steps 6, 12 and
            // 7 in whatever order the answers arrive.
            askList(SesActiveOrders, list::kActiveOrders, [this](const TAnswerRows& a) { readActiveOrders(a); }, 6);
            askList(sesRpsContragents, list::kCounterparties, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesRpsContragents! ").Fill(RpsContragentList, a, reflist::Counterparties());
            }, 12);
            askList(sesIRGroup, list::kDeclarations, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesIRGroupData1! ").Fill(IRGroupList, a, reflist::Declarations());
            }, 7);
            WriteLog(QStringLiteral(" Заполнение дерева бумаг в форме фильтра"));
            // The security trees are filled while those three answers are still pending, from the
            // SecurityList read just before.
            fill(TRefFill::FilterSecurities);
            progressStep();
            WriteLog(QStringLiteral(" Заполнение дерева бумаг в форме инвест.декларации"));
            fill(TRefFill::IRSecurities);
            WriteLog(QStringLiteral(" Заполнение списка бумаг в РПС заявках"));
            fill(TRefFill::RpsSecurities);
            WriteLog(QStringLiteral(" Заполнение списка бумаг в РEPO заявках"));
            fill(TRefFill::RepoSecurities);
            WriteLog(QStringLiteral(" Заполнение списка бумаг в диалоге настройки графиков"));
            fill(TRefFill::ChartSecurities);
            break;
        case 6:
            WriteLog(QStringLiteral("Прочитан справочник активных заявок"));
            // Statuses, order types and conditional kinds are asked for only after the active
            // orders have been read; they come back as steps 11, 13 and 14.
            askList(sesOrderStatus, list::kOrderStatuses, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesOrderStatusData! ").FillNames(OrderStatusNames, a);
            }, 11);
            askList(sesOrderTypes, list::kOrderTypes, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesOrderTypesData! ").FillNames(OrderTypeNames, a);
            }, 13);
            askList(sesTypeOfConditionOrder, list::kConditionKinds,
                    [this](const TAnswerRows& a) { readCondOrderKinds(a); }, 14);
            break;
        case 7:
            WriteLog(QStringLiteral("Прочитан справочник названия инвест.деклараций"));
            askList(sesIRAccounts, list::kDeclarationAccounts, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesIRAccountsData 1401 message:").Fill(IRAccountList, a, reflist::DeclarationAccounts());
            }, 8);
            break;
        case 8:
            WriteLog(QStringLiteral("Прочитан справочник счета инвест.деклараций"));
            askList(sesIRRules, list::kDeclarationRules, [this](const TAnswerRows& a) {
                loader("EXCEPTION! sesIRRulesData 1402 message:").Fill(IRRuleList, a, reflist::DeclarationRules());
            }, 9);
            break;
        case 9:
            WriteLog(QStringLiteral("Прочитан справочник правила инвест.деклараций"));
            askList(sesIRBum, list::kDeclarationSecurities, [this](const TAnswerRows& a) { readDeclarationSecurities(a); },
                    10);
            break;
        case 10:
            WriteLog(QStringLiteral("Прочитан справочник бумаги инвест.деклараций"));
            break;
        // These two lists need no fill, so their steps only set their flags below.
        case 11:
        case 13:
            break;
        case 12:
            WriteLog(QStringLiteral("Прочитан справочник контрагентов РПС"));
            fill(TRefFill::RpsContragents);
            break;
        case 14:
            fill(TRefFill::CondOrderKinds);
            break;
        default:
            // An unknown step throws, which leads to fatal in the handler below. Its flag is not
            // set, and the chain is not completed.
            throw std::out_of_range("no load step " + std::to_string(step));
        }
        // The index is not checked, so LoadFlags needs an entry for every step up to 16.
        LoadFlags[std::size_t(step)] = true;

        // Accounts and securities are both present (whichever came second): the order
        // dialogs can offer accounts.
        if ((step == 2 || step == 5) && LoadFlags[2] && LoadFlags[5]) {
            progressStep();
            WriteLog(QStringLiteral("Заполнение списка счетов в форме Заявки"));
            fill(TRefFill::OrderAccounts);
            progressStep();
            WriteLog(QStringLiteral("Заполнение списка счетов в форме Групповые Заявки"));
            fill(TRefFill::GroupOrderAccounts);
            progressStep();
            WriteLog(QStringLiteral("Заполнение списка счетов в форме Групповые Заявки РПС"));
            fill(TRefFill::RpsGroupAccounts);
            progressStep();
            WriteLog(QStringLiteral("Заполнение списка счетов в форме ввода условных заявок"));
            fill(TRefFill::CondOrderAccounts);
            WriteLog(QStringLiteral("Заполнение формы ввода заявок на экспирацию"));
            fill(TRefFill::ExpirationOrders);
        }
        // Each finished step adds one tick on top of the ticks taken inside its case.
        progressStep();

        // This holds only after the last of the parallel chains has finished, whichever chain that
        // is.
        if (chainRunning_ && AllRefLoaded()) {
            WriteLog(QStringLiteral("Чтение справочников завершено"));
            emit ProgressHide();
            SetReady();
        }
    } catch (const std::exception& e) {
        fatal(ErrorText(e));
    }
}

// ---------------------------------------------------------------- lists with more than columns

void TMainDataModule::readTradingSystems(const TAnswerRows& a)
{
    const TListLoader l = loader("EXCEPTION! sesSecuritiesData1! ");
    // The money list is rebuilt with the trading systems. The callback's true keeps each row, and
    // each system adds one money object with its id and name.
    l.Guard([&] {
        MoneyList.Clear();
        // Each trading system has its money.
        l.Fill<TObjTS>(TSList, a, reflist::TradingSystems(), [this](TObjTS& ts) {
            MoneyList.Add(std::make_unique<TObjMoney>(ts.Id, ts.Name));
            return true;
        });
    });
}

namespace {

// A list whose answer carries its column description, read by the parser of the session
// delivering it.
template <class T>
void fillDescribed(const TListLoader& l, TObjectList<T>& list, session::TBrokerSession& s, const TAnswerRows& a,
                   const TColumns<T>& columns)
{
    // The answer is read with the column description that the delivering session's parser loads,
    // so the Field columns find their values by name.
    l.Guard([&] {
        list.Clear();
        session::TMetadataParser md(&s);
        md.LoadMetadata();
        l.Fill(list, a.Described(md), columns);
    });
}

}  // namespace

void TMainDataModule::readSecurities(const TAnswerRows& a)
{
    fillDescribed(loader("EXCEPTION! sesSecuritiesData3! "), SecurityList, sesSecurities, a, reflist::Securities());
    // The index is rebuilt even when reading failed inside Guard. readDeclarationSecurities relies
    // on it to drop unknown securities.
    SecurityIndex.Rebuild();
}

void TMainDataModule::readActiveOrders(const TAnswerRows& a)
{
    // Added to what is there (SetNotReady empties the list).
    const TListLoader l = loader("EXCEPTION! SesActiveOrdersData! ");
    l.Guard([&] {
        // Columns 0 and 1 go in as text. Column 3 goes through StrToInt, which can fail for its
        // own row.
        l.EachRow(a, [&](int r) { AddActiveOrder(a.Value(r, 0), a.Value(r, 1), StrToInt(a.Value(r, 3))); });
    });
}

void TMainDataModule::readCondOrderKinds(const TAnswerRows& a)
{
    const TListLoader l = loader("EXCEPTION! sesTypeOfConditionOrderData! ");
    l.Guard([&] {
        // Every kind is marked not allowed first, so a kind missing from the answer stays
        // disallowed.
        for (TTypeOfConditionOrder* k : CondOrderTypeList)
            k->Allowed = false;
        l.EachRow(a, [&](int r) {
            // An unreadable code becomes 0 and can then match only a kind whose Id is 0.
            const int code = IntDef(a.Value(r, 0), 0);
            for (TTypeOfConditionOrder* k : CondOrderTypeList)
                if (k->ObjType == otConditionOrderType && k->Id == code) {
                    // Only the first kind of conditional-order type with the code is changed.
                    // Example: row "3","1" allows kind 3, and row "3","2" disallows it.
                    k->Allowed = IntDef(a.Value(r, 1), 0) == 1;
                    break;
                }
        });
    });
}

void TMainDataModule::readDeclarationSecurities(const TAnswerRows& a)
{
    const TListLoader l = loader("EXCEPTION! sesIRBumData! ", 0);
    l.Guard([&] {
        // The rules' security ids are cleared first, so reading the list again does not add them
        // twice.
        for (const auto& rule : IRRuleList)
            rule->SecurityIds.clear();
        // A security the terminal does not know is left out; the others join their rules.
        l.Fill<TObjIRBum>(IRBumList, a, reflist::DeclarationSecurities(), [this](TObjIRBum& b) {
            // Returning false leaves the row out of IRBumList. Step 7 is asked for only after the
            // securities have been read, so the index is current by then.
            if (!SecurityIndex.Find(b.SecurityId))
                return false;
            // A row whose rule is unknown is still kept in IRBumList but joins no rule.
            if (TObjIRRule* rule = FindObject(IRRuleList, otIRRule, b.RuleId))
                rule->SecurityIds.push_back(b.Id);
            return true;
        });
    });
}

void TMainDataModule::readExchangeIndices(const TAnswerRows& a)
{
    fillDescribed(loader("EXCEPTION! sesExchIndexData! "), ExchIndexList, sesExchIndex, a, reflist::ExchangeIndices());
}

}  // namespace termdata
