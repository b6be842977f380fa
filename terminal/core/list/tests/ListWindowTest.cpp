// The list-window base with the smallest concrete window: its query, its part in the change
// dispatch (which ends with the window, with no call from the window), its saved settings and
// its help.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

#include "termcore/Navigator.h"
#include "termcore/ShellRegistry.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termlist/ListWindow.h"

namespace {

// A list of one column whose filter must be digits.
class TNumbersWindow : public termlist::TListWindow {
public:
    // The window's change frame. Tag is ftDeals, and each refresh records its keys, or "all" for a
    // full reload.
    struct TChanges : termdata::ITradeFrame {
        QStringList seen;
        int Tag() const override { return termdata::ftDeals; }
        void RefreshKeys(const QStringList& keys) override { seen << keys; }
        void ReloadAll() override { seen << QStringLiteral("all"); }
    } changes;
    // Counts the calls to ApplyAnswer.
    int answers = 0;
    QString own = QStringLiteral("own");

    TNumbersWindow(termdata::TTerminalContext ctx, termlist::TListServices s)
        : TListWindow(std::move(ctx), std::move(s))
    {
        Grid()->AddDesignColumn(QStringLiteral("N"), QStringLiteral("Номер"), 60);
        Grid()->Loaded();
        BuildPopupMenu();
    }

protected:
    QString ListQuery() const override { return QStringLiteral("SpisokIFD"); }
    // The filter text ends the parameters, so the filter "5" gives "chto=9|5".
    QString ListParams() const override { return QStringLiteral("chto=9|") + FilterText(); }
    void ApplyAnswer(const session::TAnswerRows&) override { ++answers; }
    termdata::ITradeFrame* ChangeFrame() override { return &changes; }
    int HelpTopic() const override { return 12; }
    QString DefaultCaption() const override { return QStringLiteral("Числа"); }
    void SaveOwn(termcore::TRecordWriter& w) override { w.WriteString(own); }
    void LoadOwn(termcore::TRecordReader& r) override { own = r.ReadString(); }
    // Digits only: "42" and the empty filter pass, and "1 OR 1=1" fails.
    bool SavedFilterValid() const override
    {
        const QString f = FilterText();
        return std::all_of(f.begin(), f.end(), [](QChar c) { return c.isDigit(); });
    }
};

class ListWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings file and the log live in a temporary directory, so each test starts fresh.
        store = std::make_unique<QSettings>(home.filePath(QStringLiteral("t.ini")), QSettings::IniFormat);
        termdata::TDataModuleOptions o;
        o.Store = store.get();
        o.LogDir = home.filePath(QStringLiteral("log"));
        o.Registry = &registry;
        module = std::make_unique<termdata::TMainDataModule>(o);
        context.Data = module.get();
        context.Navigator = &navigator;
        navigator.SetHelp([this](int topic) { helped << topic; });
        // With ConnectSessions off, Init skips LoginReady. SendList records "query|params" instead
        // of sending.
        services.ConnectSessions = false;
        services.SendList = [this](const QString& q, const QString& p) { sent << q + u'|' + p; };
    }

    QTemporaryDir home;
    std::unique_ptr<QSettings> store;
    termcore::TShellRegistry registry;
    std::unique_ptr<termdata::TMainDataModule> module;
    termcore::TNavigator navigator;
    termdata::TTerminalContext context;
    termlist::TListServices services;
    QStringList sent;
    QList<int> helped;
};

}  // namespace

TEST_F(ListWindow, AsksItsQueryJoinsTheDispatchAndLeavesItWhenDestroyed)
{
    auto w = std::make_unique<TNumbersWindow>(context, services);
    w->SetFilterText(QStringLiteral("5"));
    w->Init();
    EXPECT_TRUE(w->Listed());
    // After Init, the window's frame is the only open frame.
    ASSERT_EQ(module->OpenFrames.Count(), 1u);
    EXPECT_EQ(module->OpenFrames.At(0), &w->changes);

    // ReloadList and the menu's refresh item each send once, giving two identical lines. The help
    // item asks the navigator for topic 12.
    w->ReloadList();
    // The list's own items of the popup menu.
    for (QAction* a : w->PopupMenu()->actions())
        if (a->text() == QStringLiteral("Обновить с сервера") || a->text() == QStringLiteral("Справка"))
            a->trigger();
    EXPECT_EQ(sent, QStringList({"SpisokIFD|chto=9|5", "SpisokIFD|chto=9|5"}));
    EXPECT_EQ(helped, QList<int>({12}));
    w->ListAnswer(session::TAnswerRows());
    EXPECT_EQ(w->answers, 1);

    // The destructor alone removes the frame from the open frames.
    w.reset();   // no Done: the window's end takes it out
    EXPECT_EQ(module->OpenFrames.Count(), 0u);
}

// The record holds the columns, the filter, the caption and the window's own; a filter the
// window refuses is dropped with a log line and the default caption; a damaged record opens
// the window unfiltered.
TEST_F(ListWindow, SavedSettingsRoundTripAndRefuseWhatTheWindowRefuses)
{
    // Saves a window with the given filter. With no host or parent, Caption reads the window's own
    // title, so setWindowTitle sets the saved caption.
    const auto record = [&](const QString& filter) {
        TNumbersWindow w(context, services);
        w.SetFilterText(filter);
        w.own = QStringLiteral("mine");
        w.setWindowTitle(QStringLiteral("Числа, отобранные"));
        termcore::TRecordWriter out;
        w.SaveSettings(out);
        return out.Bytes();
    };
    {
        TNumbersWindow w(context, services);
        termcore::TRecordReader r(record(QStringLiteral("42")));
        w.LoadSettings(r);
        EXPECT_EQ(w.FilterText(), QStringLiteral("42"));
        EXPECT_EQ(w.SavedCaption(), QStringLiteral("Числа, отобранные"));
        EXPECT_EQ(w.own, QStringLiteral("mine"));
    }
    {
        TNumbersWindow w(context, services);
        // The refused filter is cleared, and the saved caption becomes the default.
        termcore::TRecordReader r(record(QStringLiteral("1 OR 1=1")));
        w.LoadSettings(r);
        EXPECT_EQ(w.FilterText(), QString());
        EXPECT_EQ(w.SavedCaption(), QStringLiteral("Числа"));
        ASSERT_FALSE(module->LogLines.isEmpty());
        EXPECT_TRUE(module->LogLines.last().contains(QStringLiteral("Числа: сохраненный фильтр отброшен как неверный: 1 OR 1=1")));
    }
    {
        TNumbersWindow w(context, services);
        QByteArray damaged = record(QStringLiteral("42"));
        // With its last three bytes cut off, the record is too short to read, so LoadSettings
        // falls back to no filter and the default caption.
        damaged.chop(3);
        termcore::TRecordReader r(damaged);
        w.LoadSettings(r);
        EXPECT_EQ(w.FilterText(), QString());
        EXPECT_EQ(w.SavedCaption(), QStringLiteral("Числа"));
    }
}
