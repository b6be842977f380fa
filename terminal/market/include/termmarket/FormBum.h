#pragma once
// The securities window "Инструменты" ("BROKERAGE:bum", Справочники › Инструменты; at most
// one, its command disabled while it is open): every security of the terminal's list with its
// reference data, bonds with their maturity, accrued interest, next coupon and a "Купоны"
// link that opens the bond's coupon schedule (a new window per click). The name column is
// the trading system's display template, drawn as rich text; a link in it opens in the
// browser when it is an http or https address. The list is read once, when the window opens.
//
// Other windows reach it through TBumInfoSupport (BumInfoSupport.h), which this window tells
// of its life.

#include <QPointer>

#include <functional>
#include <memory>

#include "session/AnswerRows.h"
#include "termdata/TerminalContext.h"
#include "termmarket/BumInfoSupport.h"
#include "termshell/ShellFrame.h"

class QAction;
class QMdiArea;
class QMenu;

namespace termgrid {
class TAdvColumnGrid;
}

namespace termmarket {

struct TFormBumServices {
    // Opens the coupon window of a bond (id, name); OpenCoupons in the program.
    std::function<void(std::int32_t securityId, const QString& name)> OpenCoupons;
    // Opens an http or https address (none: the desktop's opener through OpenUrl).
    std::function<bool(const QString& url)> OpenAddress;
};

class TFormBum : public termshell::TShellFrame, public ISecurityWindow {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 8;
    static inline const QString kCaption = QStringLiteral("Инструменты");

    TFormBum(termdata::TTerminalContext context, TBumInfoSupport* support, TFormBumServices services = {},
             QWidget* parent = nullptr);
    ~TFormBum() override;

    void Opened(QWidget* host) override;
    void SaveSettings(termcore::TRecordWriter& writer) override;
    void LoadSettings(termcore::TRecordReader& reader) override;

    // ISecurityWindow
    bool SelectSecurity(std::int32_t securityId) override;
    void BringToFront() override;

    // A click on a link of a row (the href as the cell has it).
    void LinkClicked(int row, const QString& href);
    // "Показать стакан" for the current row.
    void ShowOrderBook();

    termgrid::TAdvColumnGrid* GridBum() const { return grid_; }
    QMenu* PopupMenu() const { return popup_; }
    int CurrentRow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();

    termdata::TTerminalContext ctx_;
    TBumInfoSupport* support_;
    TFormBumServices services_;
    termgrid::TAdvColumnGrid* grid_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* actBook_ = nullptr;
    QPointer<QWidget> host_;
};

// The coupon schedule window "Купоны по <name>" of a bond: its own session asks for the
// schedule (SpisokIFD 1426) and the answer fills the grid through its column description.
class TFormCouponeInfo : public QWidget {
    Q_OBJECT
public:
    TFormCouponeInfo(termdata::TTerminalContext context, std::int32_t securityId, const QString& name,
                     bool connectSession = true, QWidget* parent = nullptr);
    ~TFormCouponeInfo() override;

    // The query's parameter text.
    static QString CouponParams(std::int32_t securityId);
    // The answer (also called by tests with constructed rows).
    void CouponAnswer(const session::TAnswerRows& rows);
    termgrid::TAdvColumnGrid* Grid() const { return grid_; }

private:
    struct TSession;
    termdata::TTerminalContext ctx_;
    termgrid::TAdvColumnGrid* grid_ = nullptr;
    std::unique_ptr<TSession> session_;
};

// Opens a coupon window: an MDI child of `area` when given, else a window of its own;
// 300 × 240, freed when closed.
TFormCouponeInfo* OpenCoupons(const termdata::TTerminalContext& context, std::int32_t securityId, const QString& name,
                              QMdiArea* area);

// Registers "BROKERAGE:bum" and its command Справочники › Инструменты; coupon windows open in
// the area that `area` gives when they are asked for.
void RegisterBumKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context, TBumInfoSupport& support,
                     std::function<QMdiArea*()> area = {});

}  // namespace termmarket
