#include "termmain/FormEvents.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "termcore/TerminalCommands.h"
#include "termdata/MainDataModule.h"
#include "termshell/Hosts.h"

namespace termmain {

using namespace termcore;
using namespace termshell;
using namespace termdata;

namespace {
QString eventsPath() { return MenuPath({QStringLiteral("Справочники"), QStringLiteral("Лог событий")}); }
}  // namespace

TFormEvents::TFormEvents(const TTerminalContext& context, QWidget* parent)
    : TShellFrame(parent), registry_(context.Registry)
{
    TMainDataModule* module = context.Data;
    if (registry_)
        registry_->SetMenuEnabled(eventsPath(), false);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    l->addWidget(text_);
    resize(640, 300);
    if (module) {
        text_->setPlainText(module->LogLines.join(QLatin1Char('\n')));
        connect(module, &TMainDataModule::LogLineAdded, text_, &QPlainTextEdit::appendPlainText);
    }
}

TFormEvents::~TFormEvents()
{
    if (registry_)
        registry_->SetMenuEnabled(eventsPath(), true);
}

void TFormEvents::Opened(QWidget* host)
{
    if (auto* h = qobject_cast<TMDIChild*>(host); h && h->WindowWidget()->windowTitle().isEmpty())
        h->WindowWidget()->setWindowTitle(QStringLiteral("Лог событий"));
}

void RegisterEventsKind(TShellRegistry& registry, const TTerminalContext& context)
{
    RegisterTerminalKind(registry, kinds::Events,
                         [&registry, ctx = &context](QWidget* owner, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* {
                             TTerminalContext c = *ctx;
                             if (!c.Registry)
                                 c.Registry = &registry;
                             return new TFormEvents(c, owner);
                         });
}

}  // namespace termmain
