// The reference-data load chain of TMainDataModule and the answers of its lists.
//
// Each list is asked for with SpisokIFD "chto=<code>" on its session; each answer fills its
// list and calls RefStepDone with the step of the list, which logs, asks for the next lists
// and fills the dialogs whose data is now present. Four chains run side by side:
// 1410 -> 1411 -> 1423 -> 1425 -> (1416, 1500, 1400); 1413 -> 1414;
// 1416 -> (1415, 1417, 1420); 1400 -> 1401 -> 1402 -> 1403.
//
// A bad value loses only its own row: the row is logged with the handler's text and the
// rest of the answer is read.

#include <QCoreApplication>

#include "session/MetadataParser.h"
#include "termcore/Convert.h"
#include "termdata/MainDataModule.h"

namespace termdata {

using namespace termcore;

namespace {

QString spisok(int code) { return QStringLiteral("chto=") + QString::number(code); }

QString what(const std::exception& e)
{
    if (const auto* c = dynamic_cast<const EConvertError*>(&e))
        return c->text();
    return QString::fromUtf8(e.what());
}

// Reads every DATA row of the current answer with `row`; a row that fails is logged with
// the prefix and its row number, and the next row is read.
template <class F>
void eachRow(TMainDataModule& m, session::TBrokerSession& s, const QString& prefix, int level, F row)
{
    const int n = s.DataRows();
    for (int r = 0; r < n; ++r) {
        try {
            row(r);
        } catch (const std::exception& e) {
            m.WriteLog(prefix + what(e) + QStringLiteral(" (строка ") + QString::number(r + 1) + QLatin1Char(')'),
                       level);
        }
    }
}

QDate dateOf(const QDateTime& dt)
{
    // Day 0 (30.12.1899) stands for "no date".
    return dt.isValid() && dt.date() > QDate(1899, 12, 30) ? dt.date() : QDate();
}

}  // namespace

bool TMainDataModule::AllRefLoaded() const
{
    for (bool f : LoadFlags)
        if (!f)
            return false;
    return true;
}

void TMainDataModule::progressStep()
{
    if (progress_ < kProgressSteps)
        ++progress_;
    emit ProgressAdvanced(progress_, kProgressSteps,
                          FormatFloat(QStringLiteral("#0%"), double(progress_) / kProgressSteps * 100.0));
}

void TMainDataModule::fatal(const QString& message)
{
    WriteLog(QStringLiteral("Ошибка при загрузке справочников ") + message);
    if (options_.Questions)
        options_.Questions->Ask(QStringLiteral("Ошибка при загрузке справочников. Работать не буду."), TMsgType::Error,
                                mbCancel, 0);
    options_.Terminate();
}

void TMainDataModule::RefStepDone(int step)
{
    try {
        switch (step) {
        case 0:
            WriteLog(QStringLiteral("Начало чтения справочников"));
            LoadFlags.fill(false);
            chainRunning_ = true;
            progress_ = 0;
            emit ProgressShow(kProgressSteps);
            sesSecurities.Query(QStringLiteral("SpisokIFD"), spisok(1410));
            sesAccCli.Query(QStringLiteral("SpisokIFD"), spisok(1413));
            break;
        case 1:
            WriteLog(QStringLiteral("Прочитан справочник клиентов"));
            sesAccCli.Query(QStringLiteral("SpisokIFD"), spisok(1414));
            break;
        case 2:
            WriteLog(QStringLiteral("Прочитан справочник счетов"));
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
            sesSecurities.Query(QStringLiteral("SpisokIFD"), spisok(1411));
            break;
        case 4:
            WriteLog(QStringLiteral("Прочитан справочник режимы торгов"));
            sesSecurities.Query(QStringLiteral("SpisokIFD"), spisok(1423));
            break;
        case 15:
            RefStepDone(16);
            break;
        case 16:
            emit RefStage(1);
            sesSecurities.Query(QStringLiteral("SpisokIFD"), spisok(1425));
            break;
        case 5:
            WriteLog(QStringLiteral("Прочитан справочник бумаг"));
            progressStep();
            emit RefStage(2);
            SesActiveOrders.Query(QStringLiteral("SpisokIFD"), spisok(1416));
            sesRpsContragents.Query(QStringLiteral("SpisokIFD"), spisok(1500));
            sesIRGroup.Query(QStringLiteral("SpisokIFD"), spisok(1400));
            WriteLog(QStringLiteral(" Заполнение дерева бумаг в форме фильтра"));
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
            sesOrderStatus.Query(QStringLiteral("SpisokIFD"), spisok(1415));
            sesOrderTypes.Query(QStringLiteral("SpisokIFD"), spisok(1417));
            sesTypeOfConditionOrder.Query(QStringLiteral("SpisokIFD"), spisok(1420));
            break;
        case 7:
            WriteLog(QStringLiteral("Прочитан справочник названия инвест.деклараций"));
            sesIRAccounts.Query(QStringLiteral("SpisokIFD"), spisok(1401));
            break;
        case 8:
            WriteLog(QStringLiteral("Прочитан справочник счета инвест.деклараций"));
            sesIRRules.Query(QStringLiteral("SpisokIFD"), spisok(1402));
            break;
        case 9:
            WriteLog(QStringLiteral("Прочитан справочник правила инвест.деклараций"));
            sesIRBum.Query(QStringLiteral("SpisokIFD"), spisok(1403));
            break;
        case 10:
            WriteLog(QStringLiteral("Прочитан справочник бумаги инвест.деклараций"));
            break;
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
            throw std::out_of_range("no load step " + std::to_string(step));
        }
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
        progressStep();

        if (chainRunning_ && AllRefLoaded()) {
            WriteLog(QStringLiteral("Чтение справочников завершено"));
            emit ProgressHide();
            SetReady();
        }
    } catch (const std::exception& e) {
        fatal(what(e));
    }
}

// ---------------------------------------------------------------- answers

void TMainDataModule::securitiesAnswer()
{
    const int chto = IntDef(sesSecurities.FindParamValue(QStringLiteral("chto")), 0);
    switch (chto) {
    case 1410: readTradingSystems(); RefStepDone(3); break;
    case 1411: readBoards(); RefStepDone(4); break;
    case 1423: readOptionsLevels(); RefStepDone(15); break;
    case 1425: readSecurities(); RefStepDone(5); break;
    default: break;
    }
}

void TMainDataModule::readTradingSystems()
{
    const QString prefix = QStringLiteral("EXCEPTION! sesSecuritiesData1! ");
    auto& s = sesSecurities;
    try {
        TSList.Clear();
        MoneyList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto ts = std::make_unique<TObjTS>();
            ts->Id = StrToInt(s.DataArrayValue(r, 0));
            ts->Name = s.DataArrayValue(r, 1);
            ts->DisplayTemplate = s.DataArrayValue(r, 2);
            MoneyList.Add(std::make_unique<TObjMoney>(ts->Id, ts->Name));
            TSList.Add(std::move(ts));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
}

void TMainDataModule::readBoards()
{
    const QString prefix = QStringLiteral("EXCEPTION! sesSecuritiesData2! ");
    auto& s = sesSecurities;
    try {
        BoardList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto b = std::make_unique<TObjBoard>();
            b->Code = s.DataArrayValue(r, 0);
            b->Name = s.DataArrayValue(r, 1);
            b->TSId = StrToInt(s.DataArrayValue(r, 2));
            BoardList.Add(std::move(b));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
}

void TMainDataModule::readOptionsLevels()
{
    const QString prefix = QStringLiteral("EXCEPTION! sesSecuritiesData2! ");
    auto& s = sesSecurities;
    try {
        OptionsLevelList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto o = std::make_unique<TObjOptionsLevel>();
            o->Id = StrToInt(s.DataArrayValue(r, 0));
            o->Name = s.DataArrayValue(r, 1);
            OptionsLevelList.Add(std::move(o));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
}

void TMainDataModule::readSecurities()
{
    const QString prefix = QStringLiteral("EXCEPTION! sesSecuritiesData3! ");
    auto& s = sesSecurities;
    try {
        SecurityList.Clear();
        session::TMetadataParser md(&s);
        md.LoadMetadata();
        const QDateTime none;
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto b = std::make_unique<TObjBum>();
            b->Id = StrToInt(s.DataArrayValue(r, 0));
            b->Name = s.DataArrayValue(r, 1);
            b->Code = s.DataArrayValue(r, 2).trimmed();
            b->BoardCode = s.DataArrayValue(r, 3);
            b->Lot = StrToInt(s.DataArrayValue(r, 4));
            b->Nominal = StrToInt(s.DataArrayValue(r, 5));
            b->Decimals = StrToInt(s.DataArrayValue(r, 6));
            b->AccruedInterest = DotToFloat(s.DataArrayValue(r, 7));
            b->SecType = std::uint8_t(StrToInt(s.DataArrayValue(r, 8)));
            b->TSId = std::uint8_t(StrToInt(s.DataArrayValue(r, 9)));
            b->Delisted = std::uint8_t(StrToInt(s.DataArrayValue(r, 10)));
            b->RegCode = s.DataArrayValue(r, 11);
            b->RpsAllowed = std::uint8_t(IntDef(s.DataArrayValue(r, 12), 0));
            b->PlacementAllowed = std::uint8_t(IntDef(s.DataArrayValue(r, 13), 0));
            b->MarketKind = StrToInt(s.DataArrayValue(r, 14));
            // The collateral columns have a guard of their own: a bad value leaves it (and
            // the selling one after a bad buying one) 0 and loses nothing else.
            try {
                b->BuyMargin = DotToFloat(s.DataArrayValue(r, 15));
                b->SellMargin = DotToFloat(s.DataArrayValue(r, 16));
            } catch (const EConvertError&) {
            }
            b->RepoAllowed = std::uint8_t(IntDef(s.DataArrayValue(r, 17), 0));
            b->OptionsLevelId = IntDef(s.DataArrayValue(r, 18), 0);
            b->ChartStorageId = IntDef(s.DataArrayValue(r, 19), 0);
            b->ChartCode = s.DataArrayValue(r, 20);
            b->ExchangeNominal = md.AsFloat(QStringLiteral("EXCHANGE_NOMINAL"), r, 0);
            b->BondExpDate = dateOf(md.AsDateTime(QStringLiteral("BOND_EXP_DATE"), r, none));
            b->NearCouponDate = dateOf(md.AsDateTime(QStringLiteral("NEAR_COUPONE_DATE"), r, none));
            b->NearCouponSum = md.AsFloat(QStringLiteral("NEAR_COUPONE_SUM"), r, 0);
            b->NearCouponPeriod = md.AsInteger(QStringLiteral("NEAR_COUPONE_PERIOD"), r, 0);
            SecurityList.Add(std::move(b));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    SecurityIndex.Rebuild();
}

void TMainDataModule::accCliAnswer()
{
    auto& s = sesAccCli;
    const int chto = IntDef(s.FindParamValue(QStringLiteral("chto")), 0);
    if (chto == 1413) {
        const QString prefix = QStringLiteral("EXCEPTION! sesAccCliData1! ");
        try {
            ClientList.Clear();
            eachRow(*this, s, prefix, 1, [&](int r) {
                auto c = std::make_unique<TObjCli>();
                c->Id = StrToInt(s.DataArrayValue(r, 0));
                c->Name = s.DataArrayValue(r, 1);
                c->ParentId = StrToInt(s.DataArrayValue(r, 2));
                ClientList.Add(std::move(c));
            });
        } catch (const std::exception& e) {
            WriteLog(prefix + what(e), 1);
        }
        RefStepDone(1);
    } else if (chto == 1414) {
        const QString prefix = QStringLiteral("EXCEPTION! sesAccCliData2! ");
        try {
            AccountList.Clear();
            eachRow(*this, s, prefix, 1, [&](int r) {
                auto a = std::make_unique<TObjAcc>();
                a->Id = StrToInt(s.DataArrayValue(r, 0));
                a->Name = s.DataArrayValue(r, 1);
                a->ClientId = StrToInt(s.DataArrayValue(r, 2));
                a->Extra = StrToInt(s.DataArrayValue(r, 3));
                AccountList.Add(std::move(a));
            });
        } catch (const std::exception& e) {
            WriteLog(prefix + what(e), 1);
        }
        RefStepDone(2);
    }
}

void TMainDataModule::activeOrdersAnswer()
{
    auto& s = SesActiveOrders;
    const QString prefix = QStringLiteral("EXCEPTION! SesActiveOrdersData! ");
    try {
        eachRow(*this, s, prefix, 1, [&](int r) {
            AddActiveOrder(s.DataArrayValue(r, 0), s.DataArrayValue(r, 1), StrToInt(s.DataArrayValue(r, 3)));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    if (chainRunning_)
        RefStepDone(6);
    else
        emit ActiveOrdersReloaded();  // asked again after a reconnection
}

void TMainDataModule::orderStatusAnswer()
{
    auto& s = sesOrderStatus;
    const QString prefix = QStringLiteral("EXCEPTION! sesOrderStatusData! ");
    try {
        OrderStatusNames.clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            OrderStatusNames.emplace_back(StrToInt(s.DataArrayValue(r, 0)), s.DataArrayValue(r, 1));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(11);
}

void TMainDataModule::orderTypesAnswer()
{
    auto& s = sesOrderTypes;
    const QString prefix = QStringLiteral("EXCEPTION! sesOrderTypesData! ");
    try {
        OrderTypeNames.clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            OrderTypeNames.emplace_back(StrToInt(s.DataArrayValue(r, 0)), s.DataArrayValue(r, 1));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(13);
}

void TMainDataModule::condOrderKindsAnswer()
{
    auto& s = sesTypeOfConditionOrder;
    const QString prefix = QStringLiteral("EXCEPTION! sesTypeOfConditionOrderData! ");
    try {
        for (TTypeOfConditionOrder* k : CondOrderTypeList)
            k->Allowed = false;
        eachRow(*this, s, prefix, 1, [&](int r) {
            const int code = IntDef(s.DataArrayValue(r, 0), 0);
            for (TTypeOfConditionOrder* k : CondOrderTypeList)
                if (k->ObjType == otConditionOrderType && k->Id == code) {
                    k->Allowed = IntDef(s.DataArrayValue(r, 1), 0) == 1;
                    break;
                }
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(14);
}

void TMainDataModule::contragentsAnswer()
{
    auto& s = sesRpsContragents;
    const QString prefix = QStringLiteral("EXCEPTION! sesRpsContragents! ");
    try {
        RpsContragentList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto c = std::make_unique<TObjRpsContragent>();
            c->ContragentId = StrToInt(s.DataArrayValue(r, 0));
            c->Code = s.DataArrayValue(r, 1);
            c->Name = s.DataArrayValue(r, 2);
            RpsContragentList.Add(std::move(c));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(12);
}

// The declaration sessions also carry the answers of declaration changes, which go to the
// change dispatch.
void TMainDataModule::irGroupAnswer()
{
    auto& s = sesIRGroup;
    if (const int chto = IntDef(s.FindParamValue(QStringLiteral("chto")), 0); chto != 1400) {
        irChangeAnswer(s, chto, QStringLiteral("sesIRGroupData"));
        return;
    }
    const QString prefix = QStringLiteral("EXCEPTION! sesIRGroupData1! ");
    try {
        IRGroupList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto g = std::make_unique<TObjIRGroup>();
            g->Id = StrToInt(s.DataArrayValue(r, 0));
            g->Name = s.DataArrayValue(r, 1);
            IRGroupList.Add(std::move(g));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(7);
}

void TMainDataModule::irAccountsAnswer()
{
    auto& s = sesIRAccounts;
    if (const int chto = IntDef(s.FindParamValue(QStringLiteral("chto")), 0); chto != 1401) {
        irChangeAnswer(s, chto, QStringLiteral("sesIRAccountsData"));
        return;
    }
    const QString prefix = QStringLiteral("EXCEPTION! sesIRAccountsData 1401 message:");
    try {
        IRAccountList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto a = std::make_unique<TObjIRAccount>();
            a->Id = StrToInt(s.DataArrayValue(r, 0));
            a->Name = s.DataArrayValue(r, 1);
            a->GroupId = StrToInt(s.DataArrayValue(r, 2));
            IRAccountList.Add(std::move(a));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(8);
}

void TMainDataModule::irRulesAnswer()
{
    auto& s = sesIRRules;
    if (const int chto = IntDef(s.FindParamValue(QStringLiteral("chto")), 0); chto != 1402) {
        irChangeAnswer(s, chto, QStringLiteral("sesIRRulesData"));
        return;
    }
    const QString prefix = QStringLiteral("EXCEPTION! sesIRRulesData 1402 message:");
    try {
        IRRuleList.Clear();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto rule = std::make_unique<TObjIRRule>();
            rule->GroupId = StrToInt(s.DataArrayValue(r, 0));
            rule->Id = StrToInt(s.DataArrayValue(r, 1));
            rule->Min = DotToFloat(s.DataArrayValue(r, 2));
            rule->MinUnit = StrToInt(s.DataArrayValue(r, 3));
            rule->Max = DotToFloat(s.DataArrayValue(r, 4));
            rule->MaxUnit = StrToInt(s.DataArrayValue(r, 5));
            IRRuleList.Add(std::move(rule));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(9);
}

void TMainDataModule::irBumAnswer()
{
    auto& s = sesIRBum;
    if (const int chto = IntDef(s.FindParamValue(QStringLiteral("chto")), 0); chto != 1403) {
        irChangeAnswer(s, chto, QStringLiteral("sesIRBumData"));
        return;
    }
    const QString prefix = QStringLiteral("EXCEPTION! sesIRBumData! ");
    try {
        IRBumList.Clear();
        for (const auto& rule : IRRuleList)
            rule->SecurityIds.clear();
        eachRow(*this, s, prefix, 0, [&](int r) {
            auto b = std::make_unique<TObjIRBum>();
            b->RuleId = StrToInt(s.DataArrayValue(r, 0));
            b->SecurityId = StrToInt(s.DataArrayValue(r, 1));
            b->Id = StrToInt(s.DataArrayValue(r, 2));
            if (!SecurityIndex.Find(b->SecurityId))
                return;  // a security the terminal does not know
            if (TObjIRRule* rule = FindObject(IRRuleList, otIRRule, b->RuleId))
                rule->SecurityIds.push_back(b->Id);
            IRBumList.Add(std::move(b));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 0);
    }
    RefStepDone(10);
}

void TMainDataModule::exchIndexAnswer()
{
    auto& s = sesExchIndex;
    const QString prefix = QStringLiteral("EXCEPTION! sesExchIndexData! ");
    try {
        ExchIndexList.Clear();
        session::TMetadataParser md(&s);
        md.LoadMetadata();
        eachRow(*this, s, prefix, 1, [&](int r) {
            auto x = std::make_unique<TExchangeIndex>();
            x->Id = md.AsInteger(QStringLiteral("INDEX_ID"), r, 0);
            x->Name = md.AsString(QStringLiteral("INDEX_NAME"), r);
            x->TSId = std::uint8_t(md.AsInteger(QStringLiteral("TS"), r, 0));
            x->BoardCode = md.AsString(QStringLiteral("BOARD"), r);
            x->Code = md.AsString(QStringLiteral("CODE"), r);
            x->ChartStorageId = md.AsInteger(QStringLiteral("GRAPHIC_STORAGE_ID"), r, 0);
            x->MarketKind = 8;
            ExchIndexList.Add(std::move(x));
        });
    } catch (const std::exception& e) {
        WriteLog(prefix + what(e), 1);
    }
    RefStepDone(16);
}

}  // namespace termdata
