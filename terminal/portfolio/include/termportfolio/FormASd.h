#pragma once
// The archive deals window "Архив сделок" ("BROKERAGE:aSdelki"): the deals window over a
// period (FormSd.h).

#include "termportfolio/FormSd.h"

namespace termportfolio {

class TFormASd : public TFormSd {
    Q_OBJECT
public:
    explicit TFormASd(termdata::TTerminalContext context, termlist::TListServices services = {}, QWidget* parent = nullptr)
        : TFormSd(std::move(context), std::move(services), parent, true)
    {
        setObjectName(QStringLiteral("FormASd"));
    }
};

}  // namespace termportfolio
