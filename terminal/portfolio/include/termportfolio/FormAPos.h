#pragma once
// The archive portfolio window "Архив портфеля" ("BROKERAGE:aposn", Архив › Портфель): the
// positions at the end of a chosen day (yesterday at start), asked with "Получить данные с
// сервера" and at every login of its session. While the query runs the cursor waits and the
// button is disabled; both come back on every path (answer, bad answer, disconnection).

#include <memory>

#include "termcore/Query.h"
#include "termportfolio/PortfolioWindow.h"

class QDateEdit;

namespace termportfolio {

class TFormAPos : public TPortfolioWindow {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 2;
    static inline const QString kDefaultCaption = QStringLiteral("Архив портфеля");

    explicit TFormAPos(termdata::TTerminalContext context, termlist::TListServices services = {}, QWidget* parent = nullptr);

    TPositionArchiveCore& Core() { return *core_; }
    QDateEdit* DateEdit() const { return date_; }
    const TQueryBusy& Busy() const { return busy_; }
    void ReloadList() override;
    std::int32_t CurrentSecurity() const override;
    QString FilterText() const override { return core_->FilterText; }
    void SetFilterText(const QString& text) override { core_->FilterText = text; }

protected:
    QString ListQuery() const override { return termcore::TQuery::kList; }
    QString ListParams() const override { return PositionArchiveParams(core_->Day, core_->FilterText); }
    void ApplyAnswer(const session::TAnswerRows& rows) override;
    int HelpTopic() const override { return kHelpTopic; }
    QString DefaultCaption() const override { return kDefaultCaption; }
    void AddViewCommands(QMenu* menu) override { AddSecurityCommands(menu, false); }
    bool SavedFilterValid() const override;
    int FilterOptions() const override;
    bool FilterIncludesMoney() const override { return true; }

private:
    std::unique_ptr<TPositionArchiveCore> core_;
    QDateEdit* date_ = nullptr;
    TQueryBusy busy_;
};

}  // namespace termportfolio
