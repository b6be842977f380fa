#pragma once
// What the positions, deals and postings windows share on top of the list window: a grid
// dressed over keyed rows (widths, the hidden keys, right-aligned figures, header hints,
// colours by cell), the security commands of a row ("Информация по бумаге...", a new order,
// the order book; each disabled while the navigator has no route for it), the services their
// cores take, and the busy state of a query sent from a button (wait cursor, button
// disabled) that ends on every path: an answer, a bad answer, a disconnection, the window
// closing.

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <memory>

#include "termlist/ListWindow.h"
#include "termportfolio/PositionList.h"

class QAction;
class QDateEdit;
class QLabel;
class QToolButton;

namespace termportfolio {

// Dresses a grid over its rows; `color` gives a cell's text colour (invalid: the default).
void DressGrid(termgrid::TAdvColumnGrid* grid, const TKeyedRows& rows, std::function<QColor(int key, int row)> color);
// Re-sorts a grid by its current sort column, when it has one.
std::function<void()> ResortOf(termgrid::TAdvColumnGrid* grid);

// The busy state of a query sent from a button.
class TQueryBusy {
public:
    explicit TQueryBusy(QAbstractButton* button = nullptr) : button_(button) {}
    ~TQueryBusy() { End(); }
    TQueryBusy(const TQueryBusy&) = delete;
    TQueryBusy& operator=(const TQueryBusy&) = delete;
    void SetButton(QAbstractButton* button) { button_ = button; }
    void Start();
    void End();
    bool Busy() const { return busy_; }

private:
    QPointer<QAbstractButton> button_;
    bool busy_ = false;
};

class TPortfolioWindow : public termlist::TListWindow {
    Q_OBJECT
public:
    TPortfolioWindow(termdata::TTerminalContext context, termlist::TListServices services, QWidget* parent);

    // The security of the current row of the grid (0: none or a money row).
    virtual std::int32_t CurrentSecurity() const = 0;
    int CurrentRow() const;
    QAction* InfoAction() const { return info_; }
    QAction* OrderAction() const { return order_; }
    QAction* BookAction() const { return book_; }
    void UpdateRowCommands() override;
    // A button of the window by its object name.
    QToolButton* Button(const QString& objectName) const;

protected:
    TPortfolioServices CoreServices();
    // "Информация по бумаге..." (after "Справка" in the base's menu) and, when `trading`, a new
    // order and the order book for the row's security.
    void AddSecurityCommands(QMenu* menu, bool trading);
    QToolButton* AddButton(QWidget* panel, const char* name, const QString& text);
    // A date edit with its calendar, in dd.MM.yyyy.
    QDateEdit* AddDate(QWidget* panel, const char* name, const QString& label, const QDate& date);

private:
    QAction* info_ = nullptr;
    QAction* order_ = nullptr;
    QAction* book_ = nullptr;
};

}  // namespace termportfolio
