// The dialog "Ввод заявки" as the user sees it: a data module filled by hand (no server), the
// dialog opened through the calls other windows use, its controls read while it is up, a
// picture of it, and an external request opening it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>

#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termorders/FormOrder.h"
#include "termshell/ComboBoxIndexed.h"
#include "testsupport/QtWait.h"
#include "testsupport/RecordingQuestions.h"
#include "testsupport/TerminalHome.h"

using namespace termcore;
using namespace termdata;
using namespace termorders;

namespace {

// The fixture fills a data module by hand with three securities and one account, puts it in the
// context with the navigator and the recorded questions, and builds the dialog with its lists
// filled.
class FormOrderView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The settings live in the test home's ini file, not in any shared store.
        settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
        TDataModuleOptions o;
        o.Store = settings.get();
        o.LogDir = home.filePath(QStringLiteral("log"));
        o.Registry = &registry;
        // The expected texts below, such as "101,5" and "30 824,40", depend on this comma decimal
        // separator and space thousands separator.
        TFormatSettings fs;
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u' ';
        o.FormatSettings = fs;
        module = std::make_unique<TMainDataModule>(o);
        // Adds one security. SecType becomes 2 only when the market kind is 2, and 0 otherwise.
        auto bum = [&](int id, const char* name, const char* code, int ts, int kind, int lot, int dec, int nominal,
                       double nkd) {
            auto* b = module->SecurityList.Emplace();
            b->Id = id;
            b->Name = QString::fromUtf8(name);
            b->Code = QString::fromUtf8(code);
            b->TSId = std::uint8_t(ts);
            b->MarketKind = kind;
            b->SecType = kind == 2 ? 2 : 0;
            b->Lot = lot;
            b->Decimals = dec;
            b->Nominal = nominal;
            b->AccruedInterest = nkd;
        };
        bum(1, "Сбербанк ао", "SBER", 2, 1, 10, 2, 0, 0);
        // The bond used when the dialog opens from a quote. With 3 lots of 10 bonds, 12.48 × 30
        // gives the expected 374,40. At 101.5 percent of the 1000 nominal, 1015 × 30 = 30 450, and
        // adding 374,40 gives the expected 30 824,40.
        bum(7, "ОФЗ 26207", "SU26207RMFS9", 2, 2, 10, 2, 1000, 12.48);
        // Id 12 is what the order-book route must receive when an external mode-1 request names
        // RIZ6.
        bum(12, "RTS-12.26", "RIZ6", 1, 5, 1, 0, 0, 0);
        // The only account, which the dialog picks by itself when opened from a quote.
        auto* a = module->AccountList.Emplace();
        a->Id = 1001;
        a->Name = QStringLiteral("Демо счет");
        a->Extra = 30;
        // Both flags are set so that OpenOrder shows the dialog. A later test clears each one to
        // see an abort and a refusal.
        module->TradingOpen = true;
        module->DataReady = true;

        context.Data = module.get();
        context.Questions = &questions;
        context.Navigator = &navigator;
        dialog = std::make_unique<TFormOrder>(context);
        dialog->FillLists();
        // Filled lists select nothing (a combo box would pick its first item by itself).
        EXPECT_EQ(dialog->Entry().SecurityIndex(), -1);
        EXPECT_EQ(dialog->Entry().AccountIndex(), -1);
        EXPECT_EQ(dialog->SecurityBox()->currentIndex(), -1);
    }

    // Opens the dialog modally through `open`; `whileUp` runs once it shows.
    int openAnd(const std::function<int()>& open, const std::function<void()>& whileUp)
    {
        // `open` blocks until the dialog closes, so the zero timer fires inside the dialog's modal
        // loop. That is where `whileUp` runs. The dialog is then rejected if still visible, so
        // `open` can return. `ran` stays false if the dialog never showed or `whileUp` did not
        // finish.
        bool ran = false;
        QTimer::singleShot(0, [&] {
            if (!testsupport::waitUntil([&] { return dialog->isVisible(); }, 5000)) {
                ADD_FAILURE() << "the dialog did not show";
                return;
            }
            whileUp();
            ran = true;
            if (dialog->isVisible())
                dialog->reject();
        });
        const int r = open();
        EXPECT_TRUE(ran);
        return r;
    }

    testsupport::TTerminalHome home;
    std::unique_ptr<QSettings> settings;
    TShellRegistry registry;
    std::unique_ptr<TMainDataModule> module;
    TNavigator navigator;
    TTerminalContext context;   // the module above, the navigator and the recorded questions
    testsupport::TRecordingQuestions questions{mrCancel, mrYes};
    std::unique_ptr<TFormOrder> dialog;
};

TEST_F(FormOrderView, OpenedFromAQuoteShowsTheOrderAndIsAPicture)
{
    // OpenForSecurity works through the installed dialog, passing price text, quantity text,
    // security id 7 and the buy side.
    navigator.SetOrderDialog(dialog.get());
    const int r = openAnd([&] { return navigator.OpenForSecurity(QStringLiteral("101,5"), QStringLiteral("3"), 7, ofBuy); }, [&] {
        EXPECT_EQ(dialog->windowTitle(), "Ввод заявки");
        EXPECT_EQ(dialog->SecurityBox()->currentText(), "ОФЗ 26207");
        EXPECT_EQ(dialog->AccountBox()->currentText(), "Демо счет") << "the only account";
        EXPECT_EQ(dialog->PriceEdit()->text(), "101,5");
        EXPECT_EQ(dialog->BuyButton()->text(), "Купить\n3\n лотов\nпо цене\n101,5");
        EXPECT_EQ(dialog->SellButton()->text(), "Продать\n3\n лотов\nпо цене\n101,5");
        EXPECT_EQ(dialog->focusWidget(), dialog->BuyButton());
        EXPECT_EQ(dialog->Info1()->toPlainText(),
                  "Размер лота = 10\nНКД на 1 облигацию = 12,48\nНКД по заявке = 374,40");
        EXPECT_EQ(dialog->Info2()->toPlainText(), "Объём заявки в деньгах = 30 824,40");
        // A picture of it (TESSAN_SHOT_DIR keeps it for a look).
        const QString dir = qEnvironmentVariable("TESSAN_SHOT_DIR", home.path());
        const QImage shot = dialog->grab().toImage();
        EXPECT_GT(shot.width(), 300);
        EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("form-order.png"))));

        // The market type disables the price and Buy; typing a quantity renames both buttons.
        dialog->TypeBox()->setCurrentIndex(1);
        EXPECT_FALSE(dialog->PriceEdit()->isEnabled());
        EXPECT_FALSE(dialog->BuyButton()->isEnabled());
        EXPECT_TRUE(dialog->SellButton()->isEnabled());
        dialog->QuantityEdit()->setFocus();
        dialog->QuantityEdit()->selectAll();
        // The typed text replaces the selected quantity, and the button captions follow each
        // keystroke.
        QTest::keyClicks(dialog->QuantityEdit(), QStringLiteral("12"));
        EXPECT_EQ(dialog->SellButton()->text(), "Продать\n12\n лотов\nпо цене\n101,5");
        // Back to the limit type so the price field is enabled for typing.
        dialog->TypeBox()->setCurrentIndex(0);

        // "." types the decimal comma of these settings; the caption shows what the field does.
        dialog->PriceEdit()->setFocus();
        dialog->PriceEdit()->selectAll();
        QTest::keyClicks(dialog->PriceEdit(), QStringLiteral("99.75"));
        EXPECT_EQ(dialog->PriceEdit()->text(), "99,75");
        EXPECT_DOUBLE_EQ(dialog->Entry().Price(), 99.75);

        // Enter in a field sends nothing; on the focused Sell button it presses it.
        QTest::keyClick(dialog->QuantityEdit(), Qt::Key_Return);
        EXPECT_TRUE(questions.asked.isEmpty());
        // Answering No to the confirmation keeps the order from being sent. The question text is
        // still recorded.
        questions.yesAnswer = mrNo;   // nothing is sent from here
        dialog->SellButton()->setFocus();
        QTest::keyClick(dialog->SellButton(), Qt::Key_Return);
        ASSERT_EQ(questions.asked.size(), 1);
        // The question is built from the type, the security name, the typed 12 lots and 99,75, and
        // the side.
        EXPECT_EQ(questions.asked[0], "Ввести заявку: Лимитированная бумага ОФЗ 26207\r\nколичество 12 лот, по цене "
                                      "99,75?\r\nПРОДАЖА");
    });
    // The reject in openAnd makes the modal open return mrCancel.
    EXPECT_EQ(r, int(mrCancel));
    EXPECT_FALSE(dialog->isVisible());
    navigator.SetOrderDialog(nullptr);
    // With no dialog installed, OpenForSecurity returns mrNone at once.
    EXPECT_EQ(navigator.OpenForSecurity("1", "1", 7, ofBuy), int(mrNone)) << "no dialog installed";
}

TEST_F(FormOrderView, LeavingTheReadyStateAbortsAndTradingClosedOpensNothing)
{
    // Opens for security 1 and account 1001. The ofPrice mode puts the focus on the price field.
    const int r = openAnd([&] { return dialog->OpenOrder("5", "1", 1, 1001, 0, 0, ofPrice); }, [&] {
        EXPECT_EQ(dialog->focusWidget(), dialog->PriceEdit());
        // Clearing DataReady and broadcasting it closes the open dialog, and the modal call
        // returns kOrderAborted.
        module->DataReady = false;
        emit module->DataReadyBroadcast();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !dialog->isVisible(); }, 5000));
    });
    EXPECT_EQ(r, kOrderAborted);
    module->DataReady = true;
    module->TradingOpen = false;
    // This is called directly, outside openAnd, so a dialog that did show here would block the
    // test. Closed trading gives mrNone instead.
    EXPECT_EQ(dialog->OpenOrder("5", "1", 1, 1001, 0, 0, ofPrice), int(mrNone));
}

TEST_F(FormOrderView, ExternalRequestOpensThePrefilledDialog)
{
    std::int32_t book = 0;
    // `book` records the security id the order-book route receives.
    navigator.SetSecurityRoute(TWindowTarget::OrderBook, [&](std::int32_t id) {
        book = id;
        return true;
    });
    dialog = std::make_unique<TFormOrder>(context);
    dialog->FillLists();
    // The handler's bool result is what the channel answers as OK or IGNORED.
    TExtOrderChannel channel([this](const TExtOrderRequest& r) { return dialog->ExternalRequest(r); });
    // With no path given, the channel picks one itself, and Path() reports it to the senders.
    ASSERT_TRUE(channel.Listen()) << channel.Error().toStdString();

    // Sends one record plus newline on a fresh connection and waits for a whole reply line.
    auto send = [&](const QByteArray& record) {
        QLocalSocket s;
        s.connectToServer(channel.Path());
        EXPECT_TRUE(s.waitForConnected(2000));
        s.write(record + "\n");
        s.flush();
        QByteArray reply;
        testsupport::waitUntil([&] {
            reply += s.readAll();
            return reply.endsWith('\n');
        });
        return reply;
    };
    // The dialog is shown modally once the socket's event is over: a timer looks at it there.
    bool shown = false;
    QTimer watch;
    // The timer polls every 20 ms, and its checks run only the first time it finds the dialog
    // visible.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (shown || !dialog->isVisible())
            return;
        shown = true;
        EXPECT_EQ(dialog->SecurityBox()->currentText(), "Сбербанк ао");
        EXPECT_EQ(dialog->PriceEdit()->text(), "301,25");
        EXPECT_EQ(dialog->QuantityEdit()->text(), "4");
        // While the dialog is up, another external request is answered IGNORED.
        EXPECT_EQ(send(R"({"mode":0,"code":"SBER","market":"MICEX"})"), "IGNORED\n") << "the dialog is up";
        dialog->reject();
    });
    watch.start(20);
    // The OK arrives before the dialog shows, since the dialog opens only after the socket's event
    // ends.
    EXPECT_EQ(send(R"({"mode":0,"code":"SBER","market":"MICEX","price":301.25,"quantity":4})"), "OK\n");
    testsupport::waitUntil([&] { return shown && !dialog->isVisible(); }, 10000);
    watch.stop();
    EXPECT_TRUE(shown);
    // The request must be logged exactly once.
    EXPECT_TRUE(module->LogLines.filter(QStringLiteral("Kalvo->Tessan 0 бумага \"SBER\"")).size() == 1);

    // A mode-1 request opens no dialog. It goes to the order-book route with the id of RIZ6, which
    // is 12.
    EXPECT_EQ(send(R"({"mode":1,"code":"RIZ6","market":"RTS"})"), "OK\n");
    EXPECT_TRUE(testsupport::waitUntil([&] { return book == 12; }, 5000));
}

}  // namespace
