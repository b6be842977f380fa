// qterm: the trading terminal. The main window comes first, then the data module (made by
// the shell's start-up callback), whose sessions attach to GateAuto and follow its login.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

#include "ChatObject.h"
#include "SoundPlayer.h"
#include "platform/QtTexts.h"
#include "platform/TimeZone.h"
#include "session/BrokerSession.h"
#include "termcore/Navigator.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termdata/MainDataModule.h"
#include "termmain/MainForm.h"
#include "termmain/TessanSettingsForm.h"
#include "termorders/FormAOrders.h"
#include "termorders/FormOrderInfo.h"
#include "termorders/FormOrders.h"
#include "termmarket/BumInfoSupport.h"
#include "termmarket/FormBum.h"
#include "termmarket/FormGraphicSimple.h"
#include "termmarket/FormStakan.h"
#include "termmarket/FormStatistic.h"
#include "termnews/FormNews.h"
#include "termorders/FormOrder.h"
#include "termportfolio/FormFiltr.h"
#include "termportfolio/FormPos.h"
#include "termshell/ShellHelpers.h"

int main(int argc, char** argv)
{
    tessan::pinLocalTimeZone();  // reference lists carry tens of thousands of dates
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationName(QStringLiteral("KalvoOnLine"));
    QApplication::setApplicationVersion(QStringLiteral(TESSAN_QTERM_VERSION));
    session::TBrokerSession::setBeep([] { QApplication::beep(); });
    tessan::installRussianQtTexts();

    termcore::TShellRegistry& registry = termcore::TShellRegistry::Instance();
    // The trading options are read once at start; windows read them from the context.
    termcore::TTessanSettings settings;
    // What every window is handed: the questions join it with the main window, the data
    // module once it is made. The navigator opens one window from another.
    termcore::TNavigator navigator;
    termdata::TTerminalContext context;
    context.Settings = &settings;
    context.Registry = &registry;
    context.Navigator = &navigator;

    // The data module outlives the main window: it is freed last.
    TQtSoundPlayer sounds;  // outlives the module that plays through it
    TBusChatObject chat;     // the chat program's object, made at every login
    std::unique_ptr<termdata::TMainDataModule> module;
    std::unique_ptr<termorders::TOrderEntryInstall> orderEntry;  // freed before the module
    std::unique_ptr<termportfolio::TFilterDialogs> filterDialogs;  // freed before the module

    // ---- window kinds, in menu order
    termcore::RegisterShellStructure(registry);
    termmain::RegisterEventsKind(registry, context);
    termmain::RegisterTessanSettingsKind(registry, settings);
    termmarket::RegisterStakanKind(registry, context);
    termmarket::RegisterStatisticKind(registry, context);
    termmarket::RegisterGraphicKind(registry, context);
    termnews::RegisterNewsKind(registry, context);
    // Модули › Чат shows the chat program's window.
    termcore::RegisterTerminalKind(registry, termcore::kinds::Chat,
                                   [&module](QWidget*, termcore::TFrameInfo&, termcore::TShellMenuInfo*)
                                       -> termshell::TShellFrame* {
                                       if (module)
                                           module->ShowChat();
                                       return nullptr;
                                   });
    termmain::TMainForm form;
    termshell::TMessageBoxQuestions questions(&form);
    context.Questions = &questions;
    termorders::RegisterOrdersKind(registry, context);
    termorders::RegisterArchiveOrdersKind(registry, context);
    // The securities window, reached from other windows through "Информация по бумаге...".
    termmarket::TBumInfoSupport bumInfo(registry, form);
    termmarket::RegisterBumKind(registry, context, bumInfo, [&form] { return form.MdiArea(); });
    termportfolio::RegisterPortfolioKinds(registry, context);

    // ---- routes between windows (the new-order dialog joins once it is made)
    termmarket::RegisterMarketRoutes(navigator, registry, form, context);
    bumInfo.Register(navigator);
    navigator.SetOrderDetails([&](const QString& orderNo, const QDate& day) {
        return termorders::OpenOrderInfo(context, orderNo, day, form.MdiArea()) != nullptr;
    });
    navigator.SetConditionDetails([&](const QString& orderId) {
        return termorders::OpenConditionInfo(context, orderId, form.MdiArea()) != nullptr;
    });
    navigator.SetHelp([&](int topic) {
        termshell::ShowHelp(topic, termshell::DefaultHelpBaseUrl(), registry, &form, {}, &questions);
    });

    registry.RegisterBeforeRun([&](bool starting) {
        if (!starting)
            return;
        termdata::TDataModuleOptions o;
        o.Questions = &questions;
        o.Sound = &sounds;
        o.Chat = &chat;
        module = std::make_unique<termdata::TMainDataModule>(o);
        context.Data = module.get();
        form.SetDataModule(module.get());
        // The new-order dialog: one for the run, also reached by external order requests.
        orderEntry = termorders::InstallOrderDialog(context, &form);
        // The filter dialog and the security picker: one each, filled by the reference load.
        filterDialogs = termportfolio::InstallFilterDialogs(context, &form);
    });
    form.show();
    registry.RunBeforeRun(true);
    form.ShellStart(QApplication::arguments());
    QTimer::singleShot(0, &form, [&] {
        try {
            module->Start();
        } catch (const session::TSessionError& e) {
            // The session component has shown its box; the terminal cannot work without GateAuto.
            module->WriteLog(e.text(), 1);
            QApplication::exit(1);
        }
    });
    const int rc = QApplication::exec();
    orderEntry.reset();
    filterDialogs.reset();
    registry.RunBeforeRun(false);
    return rc;
}
