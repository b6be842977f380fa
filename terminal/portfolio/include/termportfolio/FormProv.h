#pragma once
// The postings window "Проводки" ("BROKERAGE:Prov", Архив › Проводки): the postings of money
// and securities of the user's accounts over a range of dates (today at start), with
// "Получить данные с сервера", "Текущие" (both dates to the server's trading date), the
// filter and help. It takes no part in the change dispatch.

#include <memory>

#include "termcore/Query.h"
#include "termportfolio/DealList.h"
#include "termportfolio/PortfolioWindow.h"

class QDateEdit;

namespace termportfolio {

class TFormProv : public TPortfolioWindow {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 6;
    static inline const QString kDefaultCaption = QStringLiteral("Проводки");

    explicit TFormProv(termdata::TTerminalContext context, termlist::TListServices services = {}, QWidget* parent = nullptr);

    TPostingListCore& Core() { return *core_; }
    QDateEdit* FromEdit() const { return from_; }
    QDateEdit* ToEdit() const { return to_; }
    const TQueryBusy& Busy() const { return busy_; }
    void ReloadList() override;
    // "Текущие": both dates to the trading date of the data module, then the query.
    void Current();
    std::int32_t CurrentSecurity() const override;
    QString FilterText() const override { return core_->FilterText; }
    void SetFilterText(const QString& text) override { core_->FilterText = text; }

protected:
    QString ListQuery() const override { return termcore::TQuery::kList; }
    QString ListParams() const override { return PostingListParams(core_->From, core_->To, core_->FilterText); }
    void ApplyAnswer(const session::TAnswerRows& rows) override;
    int HelpTopic() const override { return kHelpTopic; }
    QString DefaultCaption() const override { return kDefaultCaption; }
    void AddViewCommands(QMenu* menu) override { AddSecurityCommands(menu, false); }
    bool SavedFilterValid() const override;
    int FilterOptions() const override;
    bool FilterIncludesMoney() const override { return true; }

private:
    std::unique_ptr<TPostingListCore> core_;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    TQueryBusy busy_;
};

}  // namespace termportfolio
