#pragma once
// TCheckTreePane: one check-box tree of the filter dialog or the security picker with its
// search box: "Искать" from the top, "Искать далее" (F7) from the node after the focused one,
// Enter in the box searches, typed letters in the tree search after the pause of the trading
// option "pause before search", and the keys Ctrl+Space / Shift+Down / Shift+Up toggle a node
// and move on. TCheckTreeModel shows a TCheckTree (termfilter) in a QTreeView.

#include <QAbstractItemModel>
#include <QWidget>

#include <functional>
#include <unordered_map>

#include "termfilter/CheckTree.h"

class QLineEdit;
class QPushButton;
class QTimer;
class QTreeView;

namespace termportfolio {

class TCheckTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TCheckTreeModel(termfilter::TCheckTree& tree, QObject* parent = nullptr);

    // The tree was rebuilt.
    void Reset();
    // Marks changed outside the model (inverting, toggling).
    void MarksChanged();
    QModelIndex IndexOf(termfilter::TCheckNode* node) const;
    termfilter::TCheckNode* NodeOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void indexRows();

    termfilter::TCheckTree& tree_;
    std::unordered_map<const termfilter::TCheckNode*, int> rows_;
};

class TCheckTreePane : public QWidget {
    Q_OBJECT
public:
    TCheckTreePane(termfilter::TCheckTree& tree, termfilter::TSearchKinds kinds, const QString& searchHint,
                   std::vector<int> invertKinds, QWidget* parent = nullptr);

    // The tree was rebuilt: the view shows it afresh, the root expanded.
    void Rebuilt();
    // Searches from the top (again: from the node after the focused one); true when found.
    bool Search(const QString& text, bool again);
    void SearchAgain() { Search(lastSearch_, true); }
    void Invert();
    // The pause of type-ahead (ms).
    void SetPause(int ms);

    QTreeView* View() const { return view_; }
    QLineEdit* SearchBox() const { return edit_; }
    TCheckTreeModel* Model() const { return model_; }
    termfilter::TCheckNode* Focused() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggleAndMove(bool down);

    termfilter::TCheckTree& tree_;
    termfilter::TSearchKinds kinds_;
    std::vector<int> invertKinds_;
    TCheckTreeModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QTimer* typeAhead_ = nullptr;
    QString typed_;
    QString lastSearch_;
};

}  // namespace termportfolio
