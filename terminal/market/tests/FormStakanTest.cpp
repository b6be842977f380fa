// The order book window on the offscreen platform: choosing securities and what it sends,
// answers reaching the ladders, own-order marks and captions in the painted pixels, the
// orders opened from a level, the settings text in desktops and user defaults, the reference
// reload and the registration.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>
#include <string>

#include "termcore/Navigator.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TessanSettings.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termmarket/FormStakan.h"
#include "termmirror/MirrorGrid.h"
#include "termshell/ComboBoxIndexed.h"
#include "termshell/Hosts.h"
#include "wire/DataQuery.h"

#include "BookAnswers.h"
#include "testsupport/OfflineTerminal.h"
#include "testsupport/RecordingOrderDialog.h"

using namespace termmarket;

namespace {

using booktest::answer;
using booktest::Row;

struct Sent {
    session::TBrokerSession* session;
    QString query;
    QString param;
};

class StakanWindow : public ::testing::Test, protected testsupport::TOfflineTerminal {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        defaults = std::make_unique<QSettings>(home.filePath("defaults.ini"), QSettings::IniFormat);
        addSecurity(11, "Газпром", 1, 2, 0);
        addSecurity(12, "Снятая", 1, 2, 0, /*delisted*/ true);
        addSecurity(13, "ОФЗ 26238", 3, 4, 2);   // market kind 3 counts as shares; a bond
        addSecurity(14, "Si-12", 5, 0, 0);
        auto* o1 = module->ActiveOrderList.Emplace<termcore::TObjActiveOrder>();
        o1->SecurityId = 11;
        o1->Price = 100.00004;
        auto* o2 = module->ActiveOrderList.Emplace<termcore::TObjActiveOrder>();
        o2->SecurityId = 14;   // another security's order marks nothing here
        o2->Price = 101;
        module->TradingOpen = true;
        context.Navigator = &navigator;
    }

    void addSecurity(int id, const char* name, int kind, int decimals, int secType, bool delisted = false)
    {
        auto* b = module->SecurityList.Emplace<termcore::TObjBum>();
        b->Id = id;
        b->Name = QString::fromUtf8(name);
        b->MarketKind = kind;
        b->Decimals = decimals;
        b->SecType = static_cast<std::uint8_t>(secType);
        b->Delisted = delisted ? 1 : 0;
        b->TSId = 3;
    }

    TStakanServices services()
    {
        TStakanServices s;
        s.UserDefaults = defaults.get();
        s.ConnectSessions = false;
        s.Send = [this](session::TBrokerSession& ses, const QString& q, const QString& p) { sent.push_back({&ses, q, p}); };
        s.DesktopSaving = [this] { return desktopSaving; };
        s.DesktopOpening = [this] { return desktopOpening; };
        s.ExecSettings = [this](TFormStakanSettings& d) { return settingsResult ? settingsResult(d) : 0; };
        return s;
    }

    std::unique_ptr<TFormStakan> open(int group = 1, int stock = 0)
    {
        auto w = std::make_unique<TFormStakan>(group, stock, context, services());
        w->resize(300, 400);
        w->show();
        w->Init();
        return w;
    }

    QStringList logTexts() const
    {
        QStringList out;
        for (const QString& l : module->LogLines)
            out << l.mid(18);
        return out;
    }

    termcore::TNavigator navigator;
    std::unique_ptr<QSettings> defaults;
    std::vector<Sent> sent;
    bool desktopSaving = false;
    bool desktopOpening = false;
    std::function<int(TFormStakanSettings&)> settingsResult;
};

const std::initializer_list<Row> kBook = {
    {"B", "100", "5", "0", "b1"}, {"B", "99.5", "1200", "0", "b2"}, {"S", "100.5", "7", "0", "s1"},
    {"S", "101", "3", "0", "s2"},
};

// The middle of a cell of the grid column with the identifier (viewport coordinates).
QPoint cellCentre(termmirror::TzmrMirrorGrid* g, int row, int id)
{
    const termmirror::TMirrorGeometry& geo = g->Geometry();
    for (int c = 0; c < g->ColumnCount(); ++c)
        if (g->Column(c).Id == id) {
            int l = 0, r = 0, t = 0, b = 0;
            if (geo.colSpan(c, l, r) && geo.rowSpan(row, t, b))
                return QPoint((l + r) / 2, (t + b) / 2);
        }
    return QPoint(-1, -1);
}

// A pixel near the left edge of a cell, clear of its right-aligned text.
QColor cellBackground(termmirror::TzmrMirrorGrid* g, int row, int id)
{
    const termmirror::TMirrorGeometry& geo = g->Geometry();
    for (int c = 0; c < g->ColumnCount(); ++c)
        if (g->Column(c).Id == id) {
            int l = 0, r = 0, t = 0, b = 0;
            if (geo.colSpan(c, l, r) && geo.rowSpan(row, t, b)) {
                const QImage img = g->viewport()->grab().toImage();
                return img.pixelColor(l + 2, (t + b) / 2);
            }
        }
    return {};
}

int countColour(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == c)
                ++n;
    return n;
}

}  // namespace

TEST_F(StakanWindow, ChoosingASecuritySubscribesAndResetsTheWindow)
{
    auto w = open();
    // The list: securities of the group still traded, in reference order.
    termshell::TComboBoxIndexed* box = w->SecurityBox();
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemData(0, Qt::UserRole).toInt(), 11);
    EXPECT_EQ(box->itemData(1, Qt::UserRole).toInt(), 13);
    EXPECT_EQ(w->Caption(), "Котировки");
    EXPECT_TRUE(sent.empty());

    w->ChooseSecurity(11);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].session, &w->sesStakan);
    EXPECT_EQ(sent[0].query, "SQLst");
    EXPECT_EQ(sent[0].param, QString("bum=11") + QChar(0));
    EXPECT_EQ(sent[1].session, &w->sesStatistic);
    EXPECT_EQ(sent[1].query, "SQLsrez");
    EXPECT_EQ(w->Caption(), "Газпром - котировки");
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(w->LayoutCode(), 1);

    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    const wire::TDataQuery stat = answer({{"11", "100", "100.5", "99", "102", "100.25", "5", "2500000", "", "", "1", "2"}});
    w->StatisticAnswer(session::TAnswerRows::OfPacket(stat));
    EXPECT_EQ(w->BuyGrid()->RowCount(), 2);
    EXPECT_EQ(w->SellGrid()->RowCount(), 2);
    EXPECT_EQ(w->StatisticLabel(TStakanStatistics::DayVol)->text(), "2.50 mln");
    EXPECT_EQ(w->BidBox()->text(), "100");

    // A bond: the bond columns come with it, ladders and statistics start again at "0".
    w->ChooseSecurity(13);
    EXPECT_EQ(w->LayoutCode(), 513);
    EXPECT_EQ(w->BuyGrid()->ColumnCount(), 5);
    EXPECT_EQ(w->BuyGrid()->RowCount(), 0);
    EXPECT_EQ(w->SellGrid()->RowCount(), 0);
    for (int f = 0; f < TStakanStatistics::kFields; ++f)
        EXPECT_EQ(w->StatisticLabel(TStakanStatistics::Field(f))->text(), "0");
    EXPECT_EQ(w->minimumWidth(), 230);
    w->ChooseSecurity(11);
    EXPECT_EQ(w->LayoutCode(), 1);
    EXPECT_EQ(w->BuyGrid()->ColumnCount(), 3);

    // Not in the list (delisted, another group, unknown): no security.
    for (int id : {12, 14, 99}) {
        sent.clear();
        w->ChooseSecurity(id);
        EXPECT_EQ(w->CurrentSecurity(), 0) << id;
        EXPECT_EQ(w->Caption(), "Котировки") << id;
        EXPECT_EQ(box->currentIndex(), -1) << id;
        EXPECT_TRUE(sent.empty()) << id;
    }
}

TEST_F(StakanWindow, TypedNumberChoosesTheSecurityAfterThePause)
{
    auto w = open();
    termshell::TComboTimer& timer = termshell::TComboTimer::Instance();
    qint64 now = 1000;
    timer.SetClock([&] { return now; });
    timer.SetRunning(false);
    termshell::TComboBoxIndexed* box = w->SecurityBox();
    timer.SetFocused(box);
    QTest::keyClicks(box, "13");
    now += box->SearchTimeOut - 1;
    timer.Tick();
    QApplication::processEvents();
    EXPECT_EQ(w->CurrentSecurity(), 0);   // still typing
    now += 2;
    timer.Tick();
    QApplication::processEvents();
    EXPECT_EQ(w->CurrentSecurity(), 13);
    EXPECT_EQ(w->Caption(), "ОФЗ 26238 - котировки");
    timer.SetFocused(nullptr);
    timer.SetClock({});
    timer.SetRunning(true);
}

TEST_F(StakanWindow, ABadAnswerIsLoggedAndTheLaddersStay)
{
    auto w = open(1, 11);
    ASSERT_EQ(w->CurrentSecurity(), 11);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    const wire::TDataQuery bad = answer({{"U", "B", "100", "oops", "b1", "0"}});
    w->StakanAnswer(session::TAnswerRows::OfPacket(bad));
    EXPECT_EQ(w->Book().Level(bsBuy, 0).QuantityText, "5");
    EXPECT_EQ(w->BuyGrid()->RowCount(), 2);
    EXPECT_TRUE(logTexts().contains("EXCEPTION SesStakanData msg=row 0: quantity \"oops\" is not a number"))
        << logTexts().join('\n').toStdString();
}

TEST_F(StakanWindow, PaintedLaddersShowCaptionsAndOwnOrders)
{
    auto w = open(1, 11);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    termmirror::TzmrMirrorGrid* buy = w->BuyGrid();
    termmirror::TzmrMirrorGrid* sell = w->SellGrid();
    // European: buy grid on top growing up, sell grid below growing down.
    EXPECT_LT(buy->geometry().bottom(), sell->geometry().top());
    EXPECT_EQ(buy->GridOrientation(), termmirror::go_Up);

    // The level at 100 has an own order at 100.00004: its quantity cell is silver.
    ASSERT_EQ(w->Book().Level(bsBuy, 0).PriceText, "100.00");
    EXPECT_EQ(cellBackground(buy, 0, 1), QColor(192, 192, 192));
    EXPECT_EQ(cellBackground(buy, 1, 1), QColor(Qt::white));
    EXPECT_EQ(cellBackground(sell, 0, 3), QColor(Qt::white));

    // The pale captions show behind the cells.
    const QImage buyImg = buy->viewport()->grab().toImage();
    const QImage sellImg = sell->viewport()->grab().toImage();
    EXPECT_GT(countColour(buyImg, QColor(232, 248, 232)), 20);
    EXPECT_GT(countColour(sellImg, QColor(248, 232, 232)), 20);
    EXPECT_EQ(countColour(buyImg, QColor(248, 232, 232)), 0);
    if (qEnvironmentVariableIsSet("TESSAN_STAKAN_PNG"))   // to look at the window by eye
        w->grab().save(qEnvironmentVariable("TESSAN_STAKAN_PNG"));

    // The order goes away: the mark goes with it.
    module->ActiveOrderList.Clear();
    EXPECT_EQ(cellBackground(buy, 0, 1), QColor(Qt::white));
    // Without captions nothing pale is drawn.
    TStakanLook look = w->Look();
    look.Legend = false;
    w->ApplyLook(look);
    // (the look reopens the security: the ladders wait for its new answers)
    EXPECT_EQ(buy->RowCount(), 0);
    EXPECT_EQ(countColour(buy->viewport()->grab().toImage(), QColor(232, 248, 232)), 0);
}

TEST_F(StakanWindow, OrdersOpenFromTheChosenLevel)
{
    testsupport::TRecordingOrderDialog dialog;
    auto& orders = dialog.orders;
    navigator.SetOrderDialog(&dialog);
    std::vector<std::pair<double, double>> conditional;
    navigator.SetConditionalOrder([&](std::int32_t, double p, double q) { conditional.emplace_back(p, q); });
    // From a quote the focus goes where the trading options say: here Buy for a buy quote,
    // Sell for a sell quote.
    termcore::TTessanSettings settings(home.filePath("tessan.ini"));
    termcore::TTessanSettingsValues v = settings.Values();
    v.CursorPosInNewOrder = 2;
    ASSERT_EQ(settings.Apply(v), QString());
    context.Settings = &settings;

    auto w = open();
    // No security, no level: price 0, quantity 1, the price field, security -1.
    w->NewOrder();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].price, "0");
    EXPECT_EQ(orders[0].quantity, "1");
    EXPECT_EQ(orders[0].security, -1);
    EXPECT_EQ(orders[0].focus, termcore::ofPrice);
    w->ConditionalOrder();
    ASSERT_EQ(conditional.size(), 1u);
    EXPECT_EQ(conditional[0], std::make_pair(0.0, 0.0));

    w->ChooseSecurity(11);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    // A double click on the second buy level.
    termmirror::TzmrMirrorGrid* buy = w->BuyGrid();
    const QPoint at = cellCentre(buy, 1, 2);
    QTest::mouseDClick(buy->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].price, "99.5");
    EXPECT_EQ(orders[1].quantity, "1200");
    EXPECT_EQ(orders[1].security, 11);
    EXPECT_EQ(orders[1].focus, termcore::ofBuy);
    // With Ctrl: the conditional order, quantity whole.
    QTest::mouseDClick(w->SellGrid()->viewport(), Qt::LeftButton, Qt::ControlModifier, cellCentre(w->SellGrid(), 0, 2));
    ASSERT_EQ(conditional.size(), 2u);
    EXPECT_EQ(conditional[1], std::make_pair(100.5, 7.0));
    EXPECT_EQ(orders.size(), 2u);

    // The popup menu takes the focus without leaving the grid: its "Новая Заявка" sees the
    // level chosen before; really leaving the grid puts both grids back to their first row.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(buy, &in);
    buy->SetCurrent(1, -1);
    QFocusEvent toMenu(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(buy, &toMenu);
    w->NewOrder();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[2].price, "99.5");
    QFocusEvent away(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(buy, &away);
    EXPECT_EQ(buy->CurrentRow(), 0);
    w->NewOrder();   // no grid has the focus: the sell grid's level
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders[3].price, "100.5");
    EXPECT_EQ(orders[3].focus, termcore::ofSell);

    // The trading day closes: the order items go off until it opens again.
    module->TradingOpen = false;
    emit module->DataReadyBroadcast();
    EXPECT_FALSE(w->NewOrderAction()->isEnabled());
    module->TradingOpen = true;
    emit module->DataReadyBroadcast();
    EXPECT_TRUE(w->NewOrderAction()->isEnabled());
}

// No item of the menu does nothing: each is off while the navigator cannot open what it
// opens (no route; for a window reached through its command, the kind not registered or the
// command unable to run) or what it needs is missing (a security), and comes alive once it
// can.
TEST_F(StakanWindow, MenuItemsComeAliveWhenWhatTheyOpenExists)
{
    auto w = open();
    w->ChooseSecurity(11);
    const char* const items[] = {"Групповая заявка", "На покупку", "На продажу", "Условная заявка",
                                 "Информация по бумаге", "График"};
    const auto enabled = [&] {
        emit w->PopupMenu()->aboutToShow();
        QList<bool> on;
        for (const char* c : items) {
            QAction* a = w->MenuItem(QString::fromUtf8(c));
            EXPECT_TRUE(a) << c;
            on << (a && a->isEnabled());
        }
        return on;
    };
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false, false, false, false}));

    std::vector<std::int32_t> charts;
    navigator.SetGroupOrder([](std::int32_t, const QString&, bool) {}, {});
    navigator.SetConditionalOrder([](std::int32_t, double, double) {});
    navigator.SetSecurityRoute(termcore::TWindowTarget::SecurityInfo, [](std::int32_t) { return true; },
                               termcore::MenuCommandRunnable(registry, termcore::MenuPath({"Справочники", "Инструменты"})));
    navigator.SetSecurityRoute(
        termcore::TWindowTarget::Chart,
        [&](std::int32_t id) {
            charts.push_back(id);
            return true;
        },
        termcore::MenuCommandRunnable(registry, termcore::MenuPath({"Торги", "График"})));
    // The dialogs come with their routes; the two windows also need their kinds.
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true, false, false}));

    const auto nothing = [](QWidget*, termcore::TFrameInfo&, termcore::TShellMenuInfo*) -> termshell::TShellFrame* { return nullptr; };
    termcore::RegisterTerminalKind(registry, termcore::kinds::Securities, nothing);
    termcore::RegisterTerminalKind(registry, termcore::kinds::Graphic, nothing);
    registry.ComputeAllowed();
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true, false, false}));   // not ready yet
    registry.SetMenuEnabled(termcore::MenuPath({"Справочники", "Инструменты"}), true);
    registry.SetMenuEnabled(termcore::MenuPath({"Торги", "График"}), true);
    EXPECT_EQ(enabled(), (QList<bool>{true, true, true, true, true, true}));
    w->MenuItem(QStringLiteral("График"))->trigger();
    EXPECT_EQ(charts, std::vector<std::int32_t>{11});

    // Without a security the two windows have nothing to show; a closed day stops the orders.
    module->TradingOpen = false;
    w->ChooseSecurity(0);
    EXPECT_EQ(enabled(), (QList<bool>{true, false, false, true, false, false}));
}

// While the book's session is disconnected the window keeps the last book but shows that it
// is not live: a notice above, the ladders washed out. The next login renews it.
TEST_F(StakanWindow, DisconnectedBookShowsItIsNotLiveUntilTheNextLogin)
{
    auto w = open();
    w->ChooseSecurity(11);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    const QImage live = w->BuyGrid()->viewport()->grab().toImage();
    ASSERT_TRUE(w->DataLive());
    EXPECT_FALSE(w->OfflineNotice()->isVisible());

    sent.clear();
    w->sesStakan.OnDisconnect(&w->sesStakan);
    EXPECT_FALSE(w->DataLive());
    EXPECT_TRUE(w->OfflineNotice()->isVisible());
    EXPECT_EQ(w->OfflineNotice()->text(), QStringLiteral("Нет связи с сервером: котировки не обновляются"));
    EXPECT_EQ(w->Book().Count(bsBuy), 2);   // the last book stays in view
    const QImage stale = w->BuyGrid()->viewport()->grab().toImage();
    EXPECT_GT(countColour(live, Qt::black), 0);
    EXPECT_EQ(countColour(stale, Qt::black), 0);   // no text at full strength

    w->sesStakan.OnLogin(&w->sesStakan);
    EXPECT_TRUE(w->DataLive());
    EXPECT_FALSE(w->OfflineNotice()->isVisible());
    ASSERT_FALSE(sent.empty());   // the subscriptions are asked again
    EXPECT_EQ(sent.front().query, QStringLiteral("SQLst"));
}

TEST_F(StakanWindow, HintFollowsTheMouseAndShowsPlusAfterAnAnswer)
{
    auto w = open(1, 11);
    TStakanLook look = w->Look();
    look.HintSumAndAvg = true;
    w->ApplyLook(look);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    termmirror::TzmrMirrorGrid* buy = w->BuyGrid();
    QTest::mouseMove(buy->viewport(), cellCentre(buy, 1, 2));
    QApplication::processEvents();
    ASSERT_NE(w->HintWindow(), nullptr);
    // 5 at 100 and 1200 at 99.5: 1,205 at 99.502075 (2 decimals + 2 places).
    EXPECT_EQ(w->HintTextShown(), "1,205  99.5021");
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    EXPECT_EQ(w->HintTextShown(), "+");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(buy, &leave);
    EXPECT_EQ(w->HintWindow(), nullptr);

    // Beside the row: left of the buy grid in the European layout, unless that leaves the screen.
    const QSize size(80, 16);
    const QPoint left = w->HintPosition(bsBuy, 0, size, QRect(-10000, -10000, 20000, 20000));
    EXPECT_EQ(left.x(), buy->viewport()->mapToGlobal(QPoint(0, 0)).x() - 80);
    const QPoint forced = w->HintPosition(bsBuy, 0, size, QRect(left.x() + 1, -10000, 20000, 20000));
    EXPECT_EQ(forced.x(), buy->viewport()->mapToGlobal(QPoint(buy->viewport()->width(), 0)).x());
}

TEST_F(StakanWindow, SettingsTextInDesktopsUserDefaultsAndTheDialog)
{
    auto w = open(1, 11);
    const QString developer = w->DeveloperDefaults();
    EXPECT_TRUE(developer.startsWith("VERSION=QUOTES\r\nSTAKAN_MODE=1\r\n"));
    EXPECT_FALSE(developer.contains("STOCK_ID"));

    // Only a named desktop's save writes the text, only its opening reads it.
    termcore::TRecordWriter plain;
    w->SaveSettings(plain);
    EXPECT_TRUE(plain.Bytes().isEmpty());
    desktopSaving = true;
    TStakanLook look = w->Look();
    look.Layout = 260;
    look.ShowStatistic = false;
    w->ApplyLook(look);
    termcore::TRecordWriter named;
    w->SaveSettings(named);
    desktopSaving = false;
    auto other = open(5);
    EXPECT_EQ(other->LayoutCode(), 4);   // futures: American
    termcore::TRecordReader ignored(named.Bytes());
    other->LoadSettings(ignored);
    EXPECT_EQ(other->LayoutCode(), 4);
    desktopOpening = true;
    termcore::TRecordReader reader(named.Bytes());
    other->LoadSettings(reader);
    EXPECT_EQ(other->LayoutCode(), 260);
    EXPECT_EQ(other->RememberedSecurity(), 11);
    EXPECT_TRUE(other->StatisticPanel()->isHidden());

    // "Сохранить как настройки по умолчанию": a new window starts with it.
    settingsResult = [](TFormStakanSettings& d) {
        d.SetLayoutChoice(258);
        d.ThousandBox()->setChecked(false);
        return int(TFormStakanSettings::rSaveDefault);
    };
    w->ShowSettings();
    EXPECT_EQ(w->LayoutCode(), 258);
    EXPECT_TRUE(defaults->value(TFormStakan::kUserDefaultsValue).toString().contains("THOUSAND=0"));
    auto third = open();
    EXPECT_EQ(third->LayoutCode(), 258);
    EXPECT_FALSE(third->Look().Thousand);
    EXPECT_EQ(third->DeveloperDefaults(), developer);

    // "Восстановить настройки разработчика".
    settingsResult = [](TFormStakanSettings&) { return int(TFormStakanSettings::rRestoreDeveloper); };
    third->ShowSettings();
    EXPECT_EQ(third->LayoutCode(), 1);
    EXPECT_TRUE(third->Look().Thousand);

    // Cancel changes nothing; the colour buttons of one side leave the other.
    settingsResult = [](TFormStakanSettings& d) {
        d.PickColor = [](QColor& c) { c = QColor(10, 20, 30); return true; };
        d.ChooseColor(2);
        return int(TFormStakanSettings::rCancel);
    };
    third->ShowSettings();
    EXPECT_EQ(third->Look().Sell.Color, QColor(Qt::white));
    settingsResult = [](TFormStakanSettings& d) {
        d.PickColor = [](QColor& c) { c = QColor(10, 20, 30); return true; };
        d.ChooseColor(2);
        return int(TFormStakanSettings::rOk);
    };
    third->ShowSettings();
    EXPECT_EQ(third->Look().Sell.Color, QColor(10, 20, 30));
    EXPECT_EQ(third->Look().Buy.Color, QColor(Qt::white));
    EXPECT_EQ(third->SellGrid()->Color, QColor(10, 20, 30));
}

TEST_F(StakanWindow, ReferenceReloadDropsAndChoosesTheSecurityAgain)
{
    auto w = open(1, 11);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    sent.clear();
    emit module->RefStage(1);
    EXPECT_EQ(w->CurrentSecurity(), 0);
    EXPECT_EQ(w->SecurityBox()->count(), 0);
    EXPECT_EQ(w->BuyGrid()->RowCount(), 0);
    emit module->RefStage(2);
    EXPECT_EQ(w->CurrentSecurity(), 11);
    EXPECT_EQ(w->SecurityBox()->count(), 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(w->RefStage(3), 1);

    // A new login renews both subscriptions.
    sent.clear();
    w->Start();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(StakanWindow, RegisteredUnderItsFourMenuEntries)
{
    termcore::TShellRegistry reg;
    RegisterStakanKind(reg, context, services());
    termcore::TFrameInfo* kind = reg.FindFrame(termcore::kinds::Stakan);
    ASSERT_NE(kind, nullptr);
    const struct {
        const char* caption;
        int group, layout;
    } entries[] = {{"Акции", 1, 1}, {"Облигации", 2, 1}, {"Фьючерсы", 5, 4}, {"Опционы", 6, 4}};
    for (const auto& e : entries) {
        termcore::TShellMenuInfo* m =
            reg.FindMenu(termcore::MenuPath({"Торги", "Котировки", QString::fromUtf8(e.caption)}));
        ASSERT_NE(m, nullptr) << e.caption;
        m->Param = "STOCK_ID=14\r\n";
        QWidget owner;
        std::unique_ptr<termshell::TShellFrame> f(kind->Factory(&owner, *kind, m));
        auto* s = dynamic_cast<TFormStakan*>(f.get());
        ASSERT_NE(s, nullptr) << e.caption;
        EXPECT_EQ(s->Group(), e.group);
        EXPECT_EQ(s->LayoutCode(), e.layout);
        EXPECT_EQ(s->RememberedSecurity(), 14);
    }
    EXPECT_EQ(SecurityGroup(7), 1);
    EXPECT_EQ(SecurityGroup(2), 2);

    // Opening the book of a security from another window: the entry of its group, with
    // STOCK_ID for the call only; an unknown security or a disabled entry does nothing.
    struct Opener : termcore::IWindowOpener {
        QStringList opened;
        void OpenWindow(termcore::TFrameInfo&, termcore::TShellMenuInfo& c, bool, termcore::TRecordReader*) override
        {
            opened << c.Path + "|" + c.Param;
        }
        void OpenDialog(termcore::TFrameInfo&, termcore::TShellMenuInfo&) override {}
    } opener;
    reg.ComputeAllowed();
    const QString futures = termcore::MenuPath({"Торги", "Котировки", "Фьючерсы"});
    reg.FindMenu(futures)->Param = "own";
    reg.FindMenu(futures)->Enabled = true;   // the data module enables it while trading is open
    EXPECT_TRUE(OpenStakanForSecurity(reg, opener, 14, module.get()));
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], futures + "|STOCK_ID=14\r\n");
    EXPECT_EQ(reg.FindMenu(futures)->Param, "own");
    EXPECT_FALSE(OpenStakanForSecurity(reg, opener, 99, module.get()));
    reg.FindMenu(futures)->Enabled = false;
    EXPECT_FALSE(OpenStakanForSecurity(reg, opener, 14, module.get()));
    EXPECT_EQ(opener.opened.size(), 1);
}

TEST_F(StakanWindow, InAnMdiHostTheCaptionFollowsTheSecurityAndDeactivationLeavesTheGrids)
{
    termcore::TShellRegistry reg;
    RegisterStakanKind(reg, context, services());
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    termshell::THostList hosts;
    termshell::TShellContext ctx;
    ctx.MdiArea = &area;
    ctx.Hosts = &hosts;
    ctx.Store = store.get();
    termcore::TShellMenuInfo* m = reg.FindMenu(termcore::MenuPath({"Торги", "Котировки", "Акции"}));
    m->Param = "STOCK_ID=11\r\n";
    termcore::TWindowPlacement at;
    at.Left = at.Top = termshell::kNoPosition;
    termshell::TMDIChild* host = termshell::TMDIChild::Create(ctx, *reg.FindFrame(termcore::kinds::Stakan), *m, at, nullptr, {});
    host->Opened({});
    auto* w = qobject_cast<TFormStakan*>(host->Frame());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(host->WindowWidget()->windowTitle(), "Газпром - котировки");
    w->ChooseSecurity(99);
    EXPECT_EQ(host->WindowWidget()->windowTitle(), "Котировки");
    w->ChooseSecurity(11);
    const wire::TDataQuery book = answer(kBook);
    w->StakanAnswer(session::TAnswerRows::OfPacket(book));
    area.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(host->WindowWidget()));
    w->SellGrid()->SetCurrent(1, -1);
    // Another window becomes the active one: the ladders go back to their first row.
    QMdiSubWindow* other = area.addSubWindow(new QLabel("x"));
    other->show();
    area.setActiveSubWindow(other);
    EXPECT_EQ(w->SellGrid()->CurrentRow(), 0);
    host->WindowWidget()->close();
}
