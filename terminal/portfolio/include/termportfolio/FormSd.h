#pragma once
// The deals windows: "Сделки" ("BROKERAGE:sdelki", Торги › Сделки), the day's deals kept
// current by the change dispatch (Tag 2: new deals appended by number, the whole list on a
// reload), and "Архив сделок" ("BROKERAGE:aSdelki", Архив › Сделки, TFormASd), the deals of a
// period asked with "Получить данные с сервера". Both show the totals in a footer, buy deals
// in navy and a negative income in red, and export in the exchange terminal's text format.

#include <QString>

#include <memory>

#include "termcore/Query.h"
#include "termportfolio/DealList.h"
#include "termportfolio/PortfolioWindow.h"

class QDateEdit;
class QLabel;

namespace termportfolio {

class TFormSd : public TPortfolioWindow {
    Q_OBJECT
public:
    explicit TFormSd(termdata::TTerminalContext context, termlist::TListServices services = {}, QWidget* parent = nullptr,
                     bool archive = false);
    ~TFormSd() override;

    TDealListCore& Core() { return *core_; }
    QLabel* Footer() const { return footer_; }
    QWidget* ButtonPanel() const { return buttons_; }
    const TQueryBusy& Busy() const { return busy_; }
    QDateEdit* FromEdit() const { return from_; }
    QDateEdit* ToEdit() const { return to_; }
    void ReloadList() override;
    std::int32_t CurrentSecurity() const override;
    QString FilterText() const override { return core_->FilterText; }
    void SetFilterText(const QString& text) override { core_->FilterText = text; }

protected:
    QString ListQuery() const override { return termcore::TQuery::kList; }
    QString ListParams() const override;
    void ApplyAnswer(const session::TAnswerRows& rows) override;
    termdata::ITradeFrame* ChangeFrame() override { return core_->Archive() ? nullptr : core_.get(); }
    int HelpTopic() const override { return core_->Archive() ? 1 : 4; }
    QString DefaultCaption() const override;
    void AddViewCommands(QMenu* menu) override;
    void SaveOwn(termcore::TRecordWriter& writer) override;
    void LoadOwn(termcore::TRecordReader& reader) override;
    bool SavedFilterValid() const override;
    void ResetFilter() override;
    int FilterOptions() const override;
    void ApplyFilter(const termfilter::TFilterResult& result) override;

private:
    std::unique_ptr<TDealListCore> core_;
    QLabel* footer_ = nullptr;
    QWidget* buttons_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    TQueryBusy busy_;
};

}  // namespace termportfolio
