#pragma once
// The portfolio window "Портфель" ("BROKERAGE:position", Торги › Портфель): the positions of
// the user's accounts on the tab "Портфель" (money and securities: incoming, current and
// planned balances, average price), kept current by the change dispatch (Tag 3), and their
// valuation on "Анализ" (in money, profit or loss, per cent of the portfolio and of the cost,
// with totals), asked again whenever the tab is shown and on "Пересчитать".

#include <QString>

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "termcore/Query.h"
#include "termportfolio/PortfolioWindow.h"

class QLabel;
class QTabWidget;

namespace termcore {
class TShellRegistry;
}

namespace termportfolio {

struct TFormPosServices : termlist::TListServices {
    // The valuation query (SpisokIFD 1206) on its own session; SesPLiM when empty.
    std::function<void(const QString& params)> SendValuation;
};

class TFormPos : public TPortfolioWindow {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 5;
    static inline const QString kDefaultCaption = QStringLiteral("Портфель");

    explicit TFormPos(termdata::TTerminalContext context, TFormPosServices services = {}, QWidget* parent = nullptr);
    ~TFormPos() override;

    TPositionListCore& Core() { return *core_; }
    TAnalysisRows& Analysis() { return *analysis_; }
    const TValuation& Valuation() const { return valuation_; }
    termgrid::TAdvColumnGrid* GridAnaliz() const { return gridAnaliz_; }
    QTabWidget* Pages() const { return pages_; }
    // The totals as shown: "Итого в деньгах:", "Итого P&L:", "Итого кредит:".
    QLabel* TotalLabel(int i) const { return totals_[i]; }

    // Sends the valuation query and blanks the analysis until its answer.
    void Recalculate();
    void ValuationAnswer(const session::TAnswerRows& rows);
    std::int32_t CurrentSecurity() const override;
    QString FilterText() const override { return core_->FilterText; }
    void SetFilterText(const QString& text) override { core_->FilterText = text; }

    session::TBrokerSession SesPLiM;

protected:
    QString ListQuery() const override { return termcore::TQuery::kList; }
    QString ListParams() const override { return PositionListParams(core_->FilterText); }
    void ApplyAnswer(const session::TAnswerRows& rows) override { core_->ApplyAnswer(rows); }
    termdata::ITradeFrame* ChangeFrame() override { return core_.get(); }
    int HelpTopic() const override { return kHelpTopic; }
    QString DefaultCaption() const override { return kDefaultCaption; }
    void AddRowCommands(QMenu* menu) override;
    void AddViewCommands(QMenu* menu) override;
    void SaveOwn(termcore::TRecordWriter& writer) override;
    void LoadOwn(termcore::TRecordReader& reader) override;
    bool SavedFilterValid() const override;
    void ResetFilter() override;
    int FilterOptions() const override;
    bool FilterIncludesMoney() const override { return true; }
    void ApplyFilter(const termfilter::TFilterResult& result) override;

private:
    void showTotals(bool blank);

    TFormPosServices posServices_;
    std::unique_ptr<TPositionListCore> core_;
    std::unique_ptr<TAnalysisRows> analysis_;
    TValuation valuation_;
    QTabWidget* pages_ = nullptr;
    termgrid::TAdvColumnGrid* gridAnaliz_ = nullptr;
    QLabel* totals_[3] = {nullptr, nullptr, nullptr};
    bool computing_ = false;
};

// Registers the portfolio windows: "BROKERAGE:position", "BROKERAGE:aposn",
// "BROKERAGE:sdelki", "BROKERAGE:aSdelki" and "BROKERAGE:Prov", each with its command from
// the terminal's table. The context is kept by address.
void RegisterPortfolioKinds(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context);

}  // namespace termportfolio
