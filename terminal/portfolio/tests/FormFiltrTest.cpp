// The filter dialog and the security picker on the offscreen platform: trees filled from the
// data module, the groups shown by the options, OK refused with the message, the result a
// window takes, the picker's choice in tree order, searching and the tree keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termportfolio/CheckTreePane.h"
#include "termportfolio/FormFiltr.h"
#include "testsupport/OfflineTerminal.h"

using namespace termportfolio;
using namespace termfilter;

namespace {

struct Questions : termcore::IQuestionBox {
    QStringList asked;
    int Ask(const QString& m, termcore::TMsgType, int, int) override
    {
        asked << m;
        return termcore::mrCancel;
    }
};

class FilterDialogs : public ::testing::Test, protected testsupport::TOfflineTerminal {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        auto* ts = module->TSList.Emplace();
        ts->Id = 1;
        ts->Name = QStringLiteral("ФБ ММВБ");
        auto* b = module->BoardList.Emplace();
        b->Id = 10;
        b->TSId = 1;
        b->Code = QStringLiteral("TQBR");
        b->Name = QStringLiteral("Т+ Акции");
        int id = 0;
        for (const char* name : {"ГАЗПРОМ ао", "Сбербанк", "Газпром нефть", "Снятая"}) {
            auto* s = module->SecurityList.Emplace();
            s->Id = ++id;
            s->Name = QString::fromUtf8(name);
            s->BoardCode = QStringLiteral("TQBR");
            s->TSId = 1;
            s->Delisted = id == 4;
        }
        auto* c = module->ClientList.Emplace();
        c->Id = 1;
        c->Name = QStringLiteral("Иванов");
        for (int a = 1; a <= 2; ++a) {
            auto* acc = module->AccountList.Emplace();
            acc->Id = 500 + a;
            acc->Name = QStringLiteral("Счёт %1").arg(a);
            acc->ClientId = 1;
        }
        context.Questions = &questions;
        dialogs = InstallFilterDialogs(context, nullptr);
        dialogs->Filter->FillAccounts();
        dialogs->Filter->FillSecurities();
        dialogs->Picker->FillSecurities();
    }

    Questions questions;
    std::unique_ptr<TFilterDialogs> dialogs;
};

}  // namespace

TEST_F(FilterDialogs, OptionsShowTheGroupsAndOkIsRefusedWithItsMessage)
{
    TFormFiltr& f = *dialogs->Filter;
    EXPECT_EQ(context.Filter, &f);
    EXPECT_EQ(context.Picker, dialogs->Picker.get());
    f.Prepare(kOrdersFilter);
    EXPECT_TRUE(f.Box(QStringLiteral("продажа"))->parentWidget()->isVisibleTo(&f));
    EXPECT_TRUE(f.Box(QStringLiteral(" Активные"))->parentWidget()->isVisibleTo(&f));
    EXPECT_FALSE(f.Box(QStringLiteral("короткая"))->parentWidget()->isVisibleTo(&f));

    // Unchecking the accounts root through the view's model refuses OK.
    TCheckTreeModel* accounts = f.AccountsPane()->Model();
    accounts->setData(accounts->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(f.TryAccept(), QStringLiteral("Не выбран ни один счет!"));
    EXPECT_EQ(questions.asked, QStringList{QStringLiteral("Не выбран ни один счет!")});

    // One account and the sell side: accepted, and the window's result follows.
    f.Choice().Accounts.SetChecked(f.Choice().Accounts.FindId(502, {nkAccount}), true);
    f.Box(QStringLiteral("покупка"))->setChecked(false);
    f.Box(QStringLiteral(" Отмененные"))->setChecked(false);
    EXPECT_EQ(f.TryAccept(), QString());
    const TFilterResult r = f.Choice().Result(false);
    EXPECT_EQ(r.Text, QStringLiteral(" AND (ID_ACC=502) AND BUY_SELL='S' AND order_status<20"));
    EXPECT_EQ(r.Description, QStringLiteral(", Счёт 2 {продажа} ~ Активные Удовлетворенные"));
    EXPECT_TRUE(IsValidFilterText(r.Text));
    // The marks stay for the next window; the side goes back to both at the next show.
    f.Prepare(kDealsFilter);
    EXPECT_TRUE(f.Box(QStringLiteral("покупка"))->isChecked());
    EXPECT_EQ(f.Choice().Accounts.Root()->State, TCheck::Mixed);
}

TEST_F(FilterDialogs, PickerReturnsCheckedSecuritiesInTreeOrder)
{
    TFormAddInvestBum& p = *dialogs->Picker;
    EXPECT_EQ(p.Tree().Root()->State, TCheck::Unchecked);
    EXPECT_FALSE(p.Tree().FindId(4, {nkSecurity}));  // withdrawn, not shown at start
    p.Tree().SetChecked(p.Tree().FindId(3, {nkSecurity}), true);
    p.Tree().SetChecked(p.Tree().FindId(1, {nkSecurity}), true);
    const auto chosen = p.Checked();
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].Id, 1);
    EXPECT_EQ(chosen[1].Id, 3);
    EXPECT_EQ(chosen[1].Name, QStringLiteral("Газпром нефть"));
    p.findChild<QCheckBox*>()->setChecked(true);
    EXPECT_TRUE(p.Tree().FindId(4, {nkSecurity}));
    EXPECT_EQ(p.Tree().Root()->State, TCheck::Unchecked);  // a rebuilt picker starts unchecked
}

TEST_F(FilterDialogs, SearchFocusesTheNodeAndTreeKeysToggleAndSearchAgain)
{
    TFormFiltr& f = *dialogs->Filter;
    f.show();
    TCheckTreePane* pane = f.SecuritiesPane();
    ASSERT_TRUE(pane->Search(QStringLiteral("газ"), false));
    EXPECT_EQ(pane->Focused()->Id, 1);
    QTest::keyClick(pane->View(), Qt::Key_F7);  // again, from the node after: the next "ГАЗ..."
    EXPECT_EQ(pane->Focused()->Id, 3);
    // Ctrl+Space unchecks the focused node and moves on.
    QTest::keyClick(pane->View(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(f.Choice().Securities.FindId(3, {nkSecurity})->State, TCheck::Unchecked);
    EXPECT_EQ(f.Choice().Securities.Root()->State, TCheck::Mixed);
    EXPECT_EQ(pane->Focused()->Id, 4);
    // Typed letters show in the search box and are searched after the pause.
    pane->SetPause(1);
    for (const QString& letter : {QStringLiteral("с"), QStringLiteral("б")}) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, letter);
        QApplication::sendEvent(pane->View(), &key);
    }
    EXPECT_EQ(pane->SearchBox()->text(), QStringLiteral("СБ"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->Focused()->Id == 2; }, 2000));
}
