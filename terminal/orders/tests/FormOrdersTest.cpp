// The orders window as a whole: its grid, menus and buttons, saved settings, export and the
// conditional tab, driven with recorded answers; then against the demo server through
// GateAuto, where an order placed and cancelled comes back as pushed changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <map>

#include "termcore/Convert.h"
#include "termcore/Navigator.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termmain/MainForm.h"
#include "termgrid/ColumnGrid.h"
#include "OrderAnswers.h"
#include "termfilter/FilterChoice.h"
#include "termorders/FormOrders.h"
#include "termorders/OrderEntry.h"
#include "termshell/Hosts.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"
#include "testsupport/RecordingQuestions.h"

using namespace termorders;
using session::TBrokerSession;
using testsupport::waitUntil;

namespace {

const QChar z(0);

using ordertest::Answer;

// Builds one orders answer row of 17 fields in column order. The time is "10:15:0" followed by the
// number's last digit, so "1002" gets "10:15:02". Field 8, "4", sits under the "Остаток (лот)"
// header. The last three fields sit in the columns the first test expects hidden. The final "7" is
// the security number that the double-click and group dialogs receive.
QStringList order(const QString& no, const QString& status, const QString& side, const QString& group,
                  const QString& name = QStringLiteral("Сбербанк ао"))
{
    return {no, QStringLiteral("10:15:0") + no.right(1), name, status, side, QStringLiteral("Лимитированная"),
            QStringLiteral("251.37"), QStringLiteral("10"), QStringLiteral("4"), QStringLiteral("25137"),
            QStringLiteral("Иванов И.И. / 40817"), QString(), QStringLiteral("0"), group, QStringLiteral("0"),
            QStringLiteral("501"), QStringLiteral("7")};
}


class FormOrders : public ::testing::Test {
protected:
    // The format settings use a comma decimal separator and a space thousands separator. That is
    // why the row price "251.37" reaches the dialogs as "251,3700" in the expected strings.
    void SetUp() override
    {
        // An invalid temporary directory aborts SetUp, so no test runs against a missing home.
        ASSERT_TRUE(home.isValid());
        // The settings file lives inside the temporary directory, so saved window settings never
        // leak from one test into another.
        store = std::make_unique<QSettings>(home.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
        termdata::TDataModuleOptions o;
        o.Store = store.get();
        o.LogDir = home.filePath(QStringLiteral("log"));
        o.Registry = &registry;
        o.Questions = &questions;
        termcore::TFormatSettings fs;
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u' ';
        o.FormatSettings = fs;
        // The options point at registry and questions, which are declared before module. They are
        // therefore destroyed after it and outlive every use the module makes of them.
        module = std::make_unique<termdata::TMainDataModule>(o);
        module->TradingOpen = true;
        // Status codes 1, 10, 11 and 20 are given names. The rows built by order() use exactly
        // these codes as their status field.
        module->OrderStatusNames = {{1, QStringLiteral("Активна")}, {10, QStringLiteral("Частично")},
                                    {11, QStringLiteral("Исполнена")}, {20, QStringLiteral("Снята")}};
    }
    // Builds a form whose services never reach a server: ConnectSessions is off and each send
    // lambda only records its arguments. A list request is joined as "query|params", a conditional
    // list request as "query|value|params". The form must not outlive the fixture, because the
    // lambdas capture this.
    std::unique_ptr<TOrderForm> makeForm(bool groupDialogs = false)
    {
        termdata::TTerminalContext ctx;
        ctx.Data = module.get();
        ctx.Questions = &questions;
        ctx.Navigator = &navigator;
        ctx.Filter = filter;
        // Orders opened from the window go through the navigator to the recording Dialog below,
        // not to a real window.
        navigator.SetOrderDialog(&dialog);
        navigator.SetHelp([this](int topic) { opened << QStringLiteral("help %1").arg(topic); });
        TOrderFormServices s;
        s.ConnectSessions = false;
        s.SendList = [this](const QString& q, const QString& p) { lists << q + u'|' + p; };
        s.SendCommand = [this](const QString& p) { commands << p; };
        s.SendConditionCancel = [this](const QString& p) { commands << p; };
        s.SendConditionList = [this](const QString& q, const QString& v, const QString& p) { lists << q + u'|' + v + u'|' + p; };
        // indexOf gives -1 for a filter that is not offered, so the index passed back is 0. The
        // first offered filter gives 1. The form receives saveName unchanged either way.
        s.SaveFileName = [this](const QStringList& filters, int* index) {
            *index = int(filters.indexOf(saveFilter)) + 1;
            return saveName;
        };
        // Without group dialogs both callbacks are cleared. The first test relies on that to find
        // "На покупку" and "Редактировать групповую заявку" absent.
        if (groupDialogs)
            navigator.SetGroupOrder(
                [this](std::int32_t sec, const QString& price, bool sell) {
                    opened << QStringLiteral("group %1 %2 %3").arg(sec).arg(price).arg(sell);
                },
                [this](int g, const QString& side, const QString& price) {
                    opened << QStringLiteral("regroup %1 %2 %3").arg(g).arg(side, price);
                });
        else
            navigator.SetGroupOrder({}, {});
        // The fixed size gives the grid room for its columns and a known size for the grabbed
        // image.
        auto f = std::make_unique<TOrderForm>(ctx, s);
        f->resize(900, 300);
        return f;
    }
    // Feeds rows to the form as if the server had answered the orders list, replacing what the
    // grid held.
    void fill(TOrderForm& f, std::vector<QStringList> rows)
    {
        Answer a;
        a.rows = std::move(rows);
        f.OrdersAnswer(a.get());
    }

    QTemporaryDir home;
    std::unique_ptr<QSettings> store;
    termcore::TShellRegistry registry;
    // Every question is answered Yes and its text kept in asked, so tests can check what was asked
    // and in which order.
    testsupport::TRecordingQuestions questions{termcore::mrYes};
    std::unique_ptr<termdata::TMainDataModule> module;
    QStringList lists, commands, opened;
    // Stays null unless a test sets it before makeForm. With no filter dialog the form offers no
    // filter command.
    termfilter::IFilterDialog* filter = nullptr;
    // The new-order dialog as the navigator reaches it: the window's "order" calls are noted.
    struct Dialog : termcore::IOrderDialogOpener {
        QStringList& opened;
        explicit Dialog(QStringList& o) : opened(o) {}
        int OpenForSecurity(const QString&, const QString&, std::int32_t, int) override { return termcore::mrNone; }
        int OpenOrder(const QString& price, const QString&, std::int32_t sec, std::int32_t, int, std::int32_t,
                      int focus) override
        {
            opened << QStringLiteral("order %1 %2 %3").arg(price).arg(sec).arg(focus);
            return termcore::mrCancel;
        }
        int EditOrder(std::int32_t, const QString&, const QString&, std::int32_t, std::int32_t, int, int) override
        {
            return termcore::mrNone;
        }
    } dialog{opened};
    termcore::TNavigator navigator;
    QString saveFilter, saveName;
};

}  // namespace

// Walks one form through its lifecycle: registration in OpenFrames on Init, column visibility,
// menu and button enabling per row and per trading state, reload, panel toggle, a refused answer
// and Done.
TEST_F(FormOrders, GridMenusAndButtonsFollowTheRowsAndTheTradingState)
{
    auto f = makeForm();
    f->Init();
    EXPECT_TRUE(f->Listed());
    EXPECT_EQ(module->OpenFrames.Count(), 1u);
    EXPECT_EQ(module->OpenFrames.At(0)->Tag(), 1);
    EXPECT_EQ(f->Pages()->tabText(0), QStringLiteral("Биржевые заявки"));
    EXPECT_EQ(f->Pages()->tabText(1), QStringLiteral("Условные заявки"));

    termgrid::TAdvColumnGrid* g = f->GridOrd();
    // Columns 0 to 13 are shown and 14 to 16 hidden, matching the 17 values order() supplies.
    for (int i = 0; i < 14; ++i)
        EXPECT_FALSE(g->isColumnHidden(i)) << i;
    for (int i = 14; i < 17; ++i)
        EXPECT_TRUE(g->isColumnHidden(i)) << i;
    EXPECT_EQ(g->model()->headerData(8, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Остаток (лот)"));

    // Row 0 has no group number; row 1 belongs to group 12. The group commands below are checked
    // against this difference.
    fill(*f, {order(QStringLiteral("1001"), QStringLiteral("1"), QStringLiteral("B"), QString()),
              order(QStringLiteral("1002"), QStringLiteral("11"), QStringLiteral("S"), QStringLiteral("12"))});
    EXPECT_EQ(g->Model().rowCount(), 2);

    // Commands offered: without group dialogs their group items are left out.
    EXPECT_EQ(f->Action(QStringLiteral("На покупку")), nullptr);
    EXPECT_EQ(f->Action(QStringLiteral("Редактировать групповую заявку")), nullptr);
    EXPECT_EQ(f->Action(QStringLiteral("Фильтр")), nullptr);
    ASSERT_NE(f->Action(QStringLiteral("Снять групповую заявку")), nullptr);

    // The pop-up check: group items only on a row with a group number.
    g->setCurrentIndex(g->model()->index(0, 0));
    f->UpdatePopup();
    EXPECT_FALSE(f->Action(QStringLiteral("Снять групповую заявку"))->isEnabled());
    g->setCurrentIndex(g->model()->index(1, 0));
    f->UpdatePopup();
    EXPECT_TRUE(f->Action(QStringLiteral("Снять групповую заявку"))->isEnabled());
    f->Action(QStringLiteral("Снять групповую заявку"))->trigger();
    // The cancel carries the group number of the current row, "12".
    EXPECT_EQ(commands, QStringList{CancelGroupParams(QStringLiteral("12"))});
    // The button checks the row it is pressed on, whatever the menu last showed.
    g->setCurrentIndex(g->model()->index(0, 0));
    // On row 0, with no group, the click sends nothing: the count stays 1 even though the action
    // was last enabled.
    f->Button(QStringLiteral("BtnGroupDelOrder"))->click();
    EXPECT_EQ(commands.size(), 1);
    g->setCurrentIndex(g->model()->index(1, 0));
    f->Button(QStringLiteral("BtnGroupDelOrder"))->click();
    EXPECT_EQ(commands.size(), 2);

    // Double click: an order by the row as template; help topic 3.
    emit g->doubleClicked(g->model()->index(1, 2));
    f->Button(QStringLiteral("BtnHelp"))->click();
    // Double-clicking row 1 opens an order with that row's price, formatted with the comma
    // separator, and its security 7. The help button then adds topic 3 after it.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("order 251,3700 7 4"), QStringLiteral("help 3")}));

    // Trading closed: items and buttons off, the not-allowed cursor on the order buttons.
    module->TradingOpen = false;
    // The form re-reads TradingOpen only when the data module broadcasts. Changing the flag alone
    // would leave the buttons as they were.
    emit module->DataReadyBroadcast();
    EXPECT_FALSE(f->Action(QStringLiteral("Снять заявку"))->isEnabled());
    EXPECT_FALSE(f->Button(QStringLiteral("BtnDelOrder"))->isEnabled());
    EXPECT_EQ(f->Button(QStringLiteral("BtnNewOrder"))->cursor().shape(), Qt::ForbiddenCursor);
    // While trading is closed a double click opens nothing, so opened keeps its two entries.
    emit g->doubleClicked(g->model()->index(1, 2));
    EXPECT_EQ(opened.size(), 2);
    module->TradingOpen = true;
    emit module->DataReadyBroadcast();
    EXPECT_TRUE(f->Button(QStringLiteral("BtnDelOrder"))->isEnabled());
    EXPECT_EQ(f->Button(QStringLiteral("BtnNewOrder"))->cursor().shape(), Qt::ArrowCursor);

    // "Обновить с сервера" reloads with the filter; "Панель кнопок" hides the panel.
    f->Action(QStringLiteral("Обновить с сервера"))->trigger();
    // With no filter set, the reload sends the full list with empty filter parameters.
    EXPECT_EQ(lists.last(), QStringLiteral("SpisokIFD|") + FullListParams(QString()));
    // isVisible is false for any widget whose window was never shown, so the panel check needs the
    // form on screen.
    f->show();
    f->Action(QStringLiteral("Панель кнопок"))->trigger();
    EXPECT_FALSE(f->Panel1()->isVisible());
    f->ToggleButtonPanel();
    EXPECT_TRUE(f->Panel1()->isVisible());

    // A refused cancel shows the server's text, after the answer's handler.
    questions.asked.clear();
    Answer refused;
    refused.rows = {{QStringLiteral("1"), QStringLiteral("Заявка не найдена")}};
    // A non-zero first value with a text is a refusal. The message is not shown inside
    // CommandAnswer but later, from the event loop, hence the empty check followed by a wait of up
    // to two seconds.
    f->CommandAnswer(refused.get());
    EXPECT_TRUE(questions.asked.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !questions.asked.isEmpty(); }, 2000));
    EXPECT_EQ(questions.asked, QStringList{QStringLiteral("Заявка не найдена")});

    // Done removes the form from OpenFrames again, undoing the registration made by Init.
    f->Done();
    EXPECT_EQ(module->OpenFrames.Count(), 0u);
}

// The filter dialog's choice is copied into the form's text, caption and core fields, and triggers
// one reload. A cancelled dialog leaves everything as it was.
TEST_F(FormOrders, FilterCommandTakesTheDialogsChoiceAndReloads)
{
    // The temporary form is destroyed at the end of the statement; only its missing filter command
    // is checked.
    EXPECT_EQ(makeForm()->FilterAction(), nullptr);  // no dialog in the terminal: no command

    // Records the arguments it is asked with, and writes result only when ok, as a dialog
    // confirmed by the user would.
    struct Dialog : termfilter::IFilterDialog {
        int options = -1;
        bool money = true;
        bool ok = true;
        termfilter::TFilterResult result;
        bool Ask(int o, bool m, termfilter::TFilterResult* out) override
        {
            options = o;
            money = m;
            if (ok)
                *out = result;
            return ok;
        }
    } d;
    d.result.Text = QStringLiteral(" AND (ID_ACC=501) AND BUY_SELL='B' AND order_status<11");
    d.result.Description = QStringLiteral(", Иванов {покупка} ~ Активные");
    d.result.Accounts = QStringList{QStringLiteral("501")};
    d.result.Side = QStringLiteral("B");
    d.result.Status = 1;
    filter = &d;
    auto f = makeForm();
    f->Init();
    lists.clear();
    ASSERT_TRUE(f->FilterAction());
    ASSERT_TRUE(f->Button(QStringLiteral("BtnFilter")));
    f->Button(QStringLiteral("BtnFilter"))->click();
    // The form asks with option set 15 and money false. These are the values the orders window
    // passes to the shared filter dialog.
    EXPECT_EQ(d.options, 15);
    EXPECT_FALSE(d.money);  // orders have no money pseudo-securities
    EXPECT_EQ(f->FilterText(), d.result.Text);
    // The caption is "Заявки" followed by the description, which starts with its own comma.
    EXPECT_EQ(f->Caption(), QStringLiteral("Заявки, Иванов {покупка} ~ Активные"));
    EXPECT_EQ(f->Core().FilterAccounts, d.result.Accounts);
    EXPECT_EQ(f->Core().FilterSide, QStringLiteral("B"));
    EXPECT_EQ(f->Core().FilterStatus, 1);
    ASSERT_EQ(lists.size(), 1);
    // The reload request carries the chosen text after "fltr= ", so the server filters by the same
    // condition.
    EXPECT_TRUE(lists[0].contains(QStringLiteral("fltr= ") + d.result.Text)) << lists[0].toStdString();
    // A cancelled dialog changes nothing and asks nothing.
    d.ok = false;
    lists.clear();
    f->FilterAction()->trigger();
    EXPECT_TRUE(lists.isEmpty());
    EXPECT_EQ(f->FilterText(), d.result.Text);
}

// With group dialogs on, both group actions read the current row. Sell opens a group order for its
// security 7 at its price, with sell printed as 1. Editing first cancels group 5, then reopens it
// with the row's side and price.
TEST_F(FormOrders, GroupOrderGoesToTheRowsSecurity)
{
    auto f = makeForm(true);
    f->Init();
    fill(*f, {order(QStringLiteral("1001"), QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("5"))});
    f->GridOrd()->setCurrentIndex(f->GridOrd()->model()->index(0, 0));
    ASSERT_NE(f->Button(QStringLiteral("BtnGroupNewOrderSell")), nullptr);
    f->Button(QStringLiteral("BtnGroupNewOrderSell"))->click();
    f->Action(QStringLiteral("Редактировать групповую заявку"))->trigger();
    EXPECT_EQ(commands, QStringList{CancelGroupParams(QStringLiteral("5"))});
    EXPECT_EQ(opened, (QStringList{QStringLiteral("group 7 251,3700 1"), QStringLiteral("regroup 5 B 251,3700")}));
}

// Settings saved by one form restore filter fields, column order and caption into another. The
// kind registered for the orders window builds a TOrderForm. A filter that fails the server
// grammar and a truncated record both fall back to no filter and the default caption.
TEST_F(FormOrders, SettingsRoundTripAndABadFilterIsDropped)
{
    QWidget host;
    host.setWindowTitle(QStringLiteral("Заявки"));
    QByteArray record;
    {
        auto f = makeForm();
        f->Core().FilterText = QStringLiteral(" AND (ID_ACC=501) AND BUY_SELL='B'");
        f->Core().FilterAccounts = {QStringLiteral("501")};
        f->Core().FilterSecurities = {QStringLiteral("7"), QStringLiteral("8")};
        f->Core().FilterSide = QStringLiteral("B");
        f->Core().FilterStatus = 3;
        f->GridOrd()->Model().MoveColumn(2, 0);
        // Opened attaches the form to host. The title set on host afterwards is what SaveSettings
        // stores as the caption.
        f->Opened(&host);
        host.setWindowTitle(QStringLiteral("Заявки, Иванов {покупка}"));
        termcore::TRecordWriter w;
        f->SaveSettings(w);
        record = w.Bytes();
    }
    // Registering the kind and computing allowed entries lets the factory test below find it by
    // kind.
    termdata::TTerminalContext context;
    context.Data = module.get();
    RegisterOrdersKind(registry, context);
    registry.ComputeAllowed();
    termcore::TFrameInfo* kind = registry.FindFrame(termcore::kinds::Orders);
    ASSERT_NE(kind, nullptr);
    std::unique_ptr<termshell::TShellFrame> made(kind->Factory(nullptr, *kind, nullptr));
    EXPECT_NE(qobject_cast<TOrderForm*>(made.get()), nullptr);
    {
        auto f = makeForm();
        termcore::TRecordReader r(record);
        f->LoadSettings(r);
        EXPECT_EQ(f->Core().FilterText, QStringLiteral(" AND (ID_ACC=501) AND BUY_SELL='B'"));
        EXPECT_EQ(f->Core().FilterSecurities, (QStringList{QStringLiteral("7"), QStringLiteral("8")}));
        EXPECT_EQ(f->Core().FilterAccounts, QStringList{QStringLiteral("501")});
        EXPECT_EQ(f->Core().FilterSide, QStringLiteral("B"));
        EXPECT_EQ(f->Core().FilterStatus, 3);
        // Column 2 was moved to the front before saving, so the restored grid has id 2 first.
        EXPECT_EQ(f->GridOrd()->IdAt(0), 2);
        // The restored caption is this window's; the command keeps "Заявки".
        QWidget other;
        f->Opened(&other);
        EXPECT_EQ(other.windowTitle(), QStringLiteral("Заявки, Иванов {покупка}"));
        EXPECT_EQ(registry.FindMenu(termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("Заявки")}))->Caption,
                  QStringLiteral("Заявки"));
        // Init followed by a reload shows that the restored filter reaches the list request, not
        // only the core fields.
        f->Init();
        f->ReloadOrders();
        EXPECT_EQ(lists.last(), QStringLiteral("SpisokIFD|") + FullListParams(QStringLiteral(" AND (ID_ACC=501) AND BUY_SELL='B'")));
    }
    {
        // A filter edited into something the server's grammar does not allow.
        auto f = makeForm();
        // The record is written by hand in the saved layout: columns, filter text, caption, three
        // empty strings and a zero integer.
        termcore::TRecordWriter w;
        f->GridOrd()->SaveColumnsTo(w);
        w.WriteString(QStringLiteral(" AND 1=1; DELETE FROM orders"));
        w.WriteString(QStringLiteral("Заявки, все"));
        w.WriteString(QString());
        w.WriteString(QString());
        w.WriteString(QString());
        w.WriteInteger(0);
        termcore::TRecordReader r(w.Bytes());
        f->LoadSettings(r);
        // The rejected filter leaves FilterText empty, resets the caption to "Заявки" and writes a
        // log line.
        EXPECT_TRUE(f->Core().FilterText.isEmpty());
        EXPECT_EQ(f->SavedCaption(), QStringLiteral("Заявки"));
        EXPECT_TRUE(module->LogLines.join('\n').contains(QStringLiteral("фильтр отброшен")));
    }
    {
        // A truncated record: no filter, the default caption.
        auto f = makeForm();
        // Cutting 12 bytes off the end makes the record unreadable in full. Neither the filter nor
        // the saved caption is kept.
        termcore::TRecordReader r(record.left(record.size() - 12));
        f->LoadSettings(r);
        EXPECT_TRUE(f->Core().FilterText.isEmpty());
        EXPECT_EQ(f->SavedCaption(), QStringLiteral("Заявки"));
    }
}

// The special export looks up the security code by the row's security id, so the security list
// must hold id 7 with code SBER before the export.
TEST_F(FormOrders, ExportOffersTheExchangeTerminalsFormat)
{
    auto f = makeForm();
    f->Init();
    auto bum = std::make_unique<termcore::TObjBum>();
    bum->Id = 7;
    bum->Code = QStringLiteral("SBER");
    bum->Name = QStringLiteral("Сбербанк ао");
    module->SecurityList.Add(std::move(bum));
    fill(*f, {order(QStringLiteral("1001"), QStringLiteral("11"), QStringLiteral("B"), QString())});
    saveFilter = TOrderForm::kSpecialExportFilter;
    // The chosen name has no extension. The form adds ".txt" for the special format and ".csv" for
    // the delimited one.
    saveName = home.filePath(QStringLiteral("mmvb"));
    f->Action(QStringLiteral("Экспорт в файл..."))->trigger();
    QFile file(saveName + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read back as CP1251. The expected line starts with number, time, name, an empty
    // field, code, side and account, then "L;M" for status 11.
    const QString text = termcore::FromCp1251(file.readAll());
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("1001;10:15:01;Сбербанк ао;;SBER;B;Иванов И.И. / 40817;L;M;")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(";;;;;\r\n")));

    // The grid's own formats still work from the same dialog.
    saveFilter = QStringLiteral("Текст с разделителями  (*.csv)");
    f->Action(QStringLiteral("Экспорт в файл..."))->trigger();
    EXPECT_TRUE(QFile::exists(saveName + QStringLiteral(".csv")));
}

// The conditional tab sends nothing until selected. Its answer fills columns by field name and
// asks the callback for fields the answer lacks. Cancelling its order sends the command without a
// question.
TEST_F(FormOrders, ConditionalTabLoadsOnDemandAndCancelsWithoutAsking)
{
    auto f = makeForm();
    f->Core().FilterAccounts = {QStringLiteral("501")};
    f->Init();
    // Init alone sends no list request; only switching to page 1 does.
    EXPECT_TRUE(lists.isEmpty());  // not loaded at start
    f->Pages()->setCurrentIndex(1);
    ASSERT_EQ(lists.size(), 1);
    // The request uses query 1211 with the accounts already set in the core.
    EXPECT_EQ(lists[0], QStringLiteral("SpisokIFD|1211|") + ConditionListParams({QStringLiteral("501")}, {}, 0, QString()));

    const QStringList names = {QStringLiteral("ORDER_ID"),  QStringLiteral("ORDER_STATUS"),
                               QStringLiteral("ORDER_STATUS_NAME"), QStringLiteral("IF_TEXT"),
                               QStringLiteral("ACC_NAME"),  QStringLiteral("BUM_ID")};
    const std::vector<QStringList> data = {{QStringLiteral("41"), QStringLiteral("31"), QStringLiteral("Активна"), QStringLiteral("Цена > 250"),
                  QStringLiteral("Счет 1"), QStringLiteral("7")},
                 {QStringLiteral("42"), QStringLiteral("33"), QStringLiteral("Снята"), QStringLiteral("Цена < 200"),
                  QStringLiteral("Счет 1"), QStringLiteral("7")}};
    // Model cells are addressed column first. Fields missing from names come from the callback as
    // name plus row, so row 1's stop date reads "LIFE_STOP_DATE1".
    f->ConditionsAnswer(session::TAnswerRows::Table(data, {}, names), [](const QString& field, int row) { return field + QString::number(row); });
    termgrid::TAdvColumnGrid* g = f->GridCondition();
    auto& m = g->Model();
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.Cell(0, 1), QStringLiteral("42"));
    EXPECT_EQ(m.Cell(1, 0), QStringLiteral("LIFE_START_DATE0"));
    EXPECT_EQ(m.Cell(2, 1), QStringLiteral("LIFE_STOP_DATE1"));
    EXPECT_EQ(m.Cell(5, 0), QStringLiteral("Цена > 250"));
    // The status code column is found by id -91. It holds 33 for row 1 but stays hidden.
    const int status = g->ColumnById(-91);
    ASSERT_GE(status, 0);
    EXPECT_EQ(m.Cell(status, 1), QStringLiteral("33"));
    EXPECT_TRUE(g->isColumnHidden(status));
    EXPECT_TRUE(g->isColumnHidden(m.columnCount() - 1));  // BUM_ID: a hidden field column
    // Colours by code: 31 green, 32 yellow, 34 grey, and 30 has none.
    EXPECT_EQ(ConditionStatusColor(31), QColor(Qt::green));
    EXPECT_EQ(ConditionStatusColor(32), QColor(Qt::yellow));
    EXPECT_EQ(ConditionStatusColor(34), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_FALSE(ConditionStatusColor(30).isValid());

    // Row 1 is current, so its number "42" goes into the cancel command. The empty asked list
    // shows no confirmation was requested.
    g->setCurrentIndex(g->model()->index(1, 3));
    f->Action(QStringLiteral("Снять условную заявку"))->trigger();
    EXPECT_TRUE(questions.asked.isEmpty());
    EXPECT_EQ(commands, QStringList{CancelConditionParams(QStringLiteral("42"))});
}

// Looks at the window as the user would: saved to a PNG next to the test's files.
TEST_F(FormOrders, GrabsTheWindow)
{
    // Four rows with statuses 1, 10, 11 and 20 give each named status a row in the picture. One of
    // them carries a group and two other security names.
    auto f = makeForm();
    f->Init();
    fill(*f, {order(QStringLiteral("1001"), QStringLiteral("1"), QStringLiteral("B"), QString()),
              order(QStringLiteral("1002"), QStringLiteral("10"), QStringLiteral("S"), QStringLiteral("12"),
                    QStringLiteral("Газпром ао")),
              order(QStringLiteral("1003"), QStringLiteral("11"), QStringLiteral("B"), QString()),
              order(QStringLiteral("1004"), QStringLiteral("20"), QStringLiteral("S"), QString(), QStringLiteral("ЛУКОЙЛ"))});
    f->show();
    // Pending layout and paint events are processed first, so the grab shows the filled grid.
    QApplication::processEvents();
    // ORDERLIST_PNG, when set, replaces the default path inside the temporary home.
    const QString png = qEnvironmentVariable("ORDERLIST_PNG", home.filePath(QStringLiteral("orderlist.png")));
    EXPECT_TRUE(f->grab().save(png));
}

// ---------------------------------------------------------------- the demo server

// The list fills from 1210 at start; an order placed on the server (1010) appears after its
// pushed change, and cancelling it from the window (1020) updates its row the same way.
TEST(FormOrdersServer, FillsFromTheServerAndFollowsPushedChanges)
{
    // Runs the whole terminal against the demo server: the main window, the orders kind opened
    // from the menu, a new order placed through a separate session, and its cancel from the
    // window, both observed as row changes.
    testsupport::TDemoTerminal t;
    {
        ASSERT_TRUE(t.Prepare({QStringLiteral("--still-market")})) << t.Error().toStdString();
        termcore::TShellRegistry& registry = t.Registry;
        testsupport::TRecordingQuestions& questions = t.Questions;
        termdata::TMainDataModule& module = *t.Module;
        // The terminal's main window with the orders window's kind registered as qterm does.
        termcore::RegisterShellStructure(registry);
        termmain::TMainFormOptions fo;
        fo.Store = t.Store.get();
        fo.Registry = &registry;
        fo.Questions = &questions;
        termmain::TMainForm main(fo);
        RegisterOrdersKind(registry, t.Context);
        main.resize(1100, 480);
        main.show();
        main.SetDataModule(&module);
        main.ShellStart({});
        module.Start();
        // The menu command is checked only after DataReady, which takes up to 30 seconds. On a
        // timeout the module's log is printed.
        ASSERT_TRUE(waitUntil([&] { return module.DataReady; }, 30000)) << module.LogLines.join('\n').toStdString();

        // Торги › Заявки, enabled once the terminal is ready, opens the window in the MDI area.
        ASSERT_TRUE(termcore::OpenByMenu(registry, main, termcore::MenuPath({QStringLiteral("Торги"), QStringLiteral("Заявки")}), {}));
        ASSERT_EQ(main.Hosts().ByCreation().size(), 1);
        termshell::TMDIChild* host = main.Hosts().ByCreation()[0];
        EXPECT_EQ(host->WindowWidget()->windowTitle(), QStringLiteral("Заявки"));
        auto* opened = qobject_cast<TOrderForm*>(host->Frame());
        ASSERT_NE(opened, nullptr);
        TOrderForm& form = *opened;
        EXPECT_EQ(module.OpenFrames.Count(), 1u);
        TOrderListCore& core = form.Core();
        // The demo user's orders of the day.
        ASSERT_TRUE(waitUntil([&] { return core.HasOrder(0); }, 15000)) << module.LogLines.join('\n').toStdString();
        const int before = core.RowCount();
        // "7301001" is an order the demo server holds at start; its row supplies the account,
        // security and price used below.
        const int known = core.FindOrder(QStringLiteral("7301001"));
        ASSERT_GE(known, 0);
        EXPECT_FALSE(core.Cell(ocSecurity, known).isEmpty());
        EXPECT_GT(core.IntCell(ocSecurityId, known), 0);
        EXPECT_GT(core.IntCell(ocAccountId, known), 0);

        // A mark on a row the changes do not touch: a re-read of just the changed orders (the
        // server echoing param9) leaves it, a whole reload would not.
        core.Model().SetCell(ocTime, known, QStringLiteral("mark"));

        // A new order on the server: the push brings it into the window.
        const std::int32_t account = core.IntCell(ocAccountId, known);
        const std::int32_t security = core.IntCell(ocSecurityId, known);
        // A separate broker session places the order, so the window learns of it only through the
        // server's pushed change. OnData keeps the first two values of the first answer row.
        TBrokerSession entry;
        QString placed;
        entry.OnData = [&](TBrokerSession* me) { placed = me->DataArrayValue(0, 0) + u'|' + me->DataArrayValue(0, 1); };
        entry.Connect();
        const double price = termcore::TolerantFloat(core.Cell(ocPrice, known), 0) * 0.5;  // far from the market: rests
        termorders::SendNewOrder(entry, security, 1, 0, QStringLiteral("B"), 0, account, price);
        ASSERT_TRUE(waitUntil([&] { return !placed.isEmpty(); }, 10000));
        // A first value of "0" is taken as acceptance of the new order.
        ASSERT_TRUE(placed.startsWith(QStringLiteral("0|"))) << placed.toStdString();
        ASSERT_TRUE(waitUntil([&] { return core.RowCount() == before + 1; }, 15000));
        int row = -1;
        QString number;
        // The new order is taken as a row with this security, quantity and remaining 1, and status
        // below 20. If several rows match, the last one is kept.
        for (int r = 0; r < core.RowCount(); ++r)
            if (core.Cell(ocNumber, r) != QString() && core.IntCell(ocSecurityId, r) == security
                && core.Cell(ocRemaining, r) == QStringLiteral("1") && core.Cell(ocStatus, r).toInt() < 20
                && core.Cell(ocQuantity, r) == QStringLiteral("1"))
                row = r, number = core.Cell(ocNumber, r);
        ASSERT_GE(row, 0);

        // Cancelled from the window (asked, answered Yes): the row turns finished.
        form.GridOrd()->setCurrentIndex(form.GridOrd()->model()->index(row, 0));
        form.Action(QStringLiteral("Снять заявку"))->trigger();
        ASSERT_EQ(questions.asked.size(), 1);
        // The question text names the order number, and the recorded Yes lets the cancel go ahead.
        EXPECT_TRUE(questions.asked[0].startsWith(QStringLiteral("Снять заявку № ") + number));
        // The cancel counts as done once the same number shows a status of 20 or more.
        ASSERT_TRUE(waitUntil([&] {
            const int r = core.FindOrder(number);
            return r >= 0 && core.Cell(ocStatus, r).toInt() >= 20;
        }, 15000)) << module.LogLines.join('\n').toStdString();
        // The cancelled order updates its row in place, so the count stays at before plus one.
        EXPECT_EQ(core.RowCount(), before + 1);
        // The mark still being there means only the changed orders were re-read, not the whole
        // list.
        EXPECT_EQ(core.Cell(ocTime, core.FindOrder(QStringLiteral("7301001"))), QStringLiteral("mark"));
        // The screenshot is taken only when ORDERLIST_SERVER_PNG is set.
        if (const QString png = qEnvironmentVariable("ORDERLIST_SERVER_PNG"); !png.isEmpty()) {
            host->WindowWidget()->resize(1000, 320);
            QApplication::processEvents();
            EXPECT_TRUE(main.grab().save(png));
        }
        main.CloseAll();
        EXPECT_TRUE(waitUntil([&] {
            // The closed host is deleted through a deferred delete. Those events must be delivered
            // before the frame leaves OpenFrames, which processEvents alone would not do inside
            // this loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed host goes
            return module.OpenFrames.Count() == 0;
        }, 5000));
    }
    // The demo server is stopped after the scope ends, so the main window and the session are gone
    // first.
    ASSERT_TRUE(t.Stop());
}
