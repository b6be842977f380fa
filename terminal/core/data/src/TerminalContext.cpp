/*
 * Lets a terminal context reach the data module's open frames, its log and its trading state; each
 * is reached only while Data is set.
 */
#include "termdata/TerminalContext.h"

#include "termdata/MainDataModule.h"

namespace termdata {

TOpenFrames* TTerminalContext::Frames() const { return Data ? &Data->OpenFrames : nullptr; }

void TTerminalContext::WriteLog(const QString& text, int level) const
{
    if (Log)
        Log(text, level);
    else if (Data)
        Data->WriteLog(text, level);
}

bool TTerminalContext::TradingOpen() const { return Data && Data->TradingOpen; }

}  // namespace termdata
