/*
 * A checkable tree picker: TCheckTreeModel exposes a TCheckTree to a QTreeView through a single
 * visible root row, and TCheckTreePane wraps that view with a search line, search buttons, an
 * invert button and keyboard handling. The model finds a node's row through a pointer-to-row map
 * that it rebuilds on every reset, so Rebuilt must follow any change to the tree's structure. Mark
 * changes go through the tree first, then MarksChanged, whose signal the pane turns into a
 * viewport repaint. Printable keys typed into the view build an upper-case type-ahead string,
 * which is searched once the pause timer fires with no further key.
 */
#include "termportfolio/CheckTreePane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

using termfilter::TCheck;
using termfilter::TCheckNode;

namespace termportfolio {

namespace {

// The node pictures: 1 account, 2 withdrawn security, 3 client with sub-clients, 5 options
// level, 6 board (0, a plain client, has none).
QIcon picture(int n)
{
    // Icons are drawn once per picture number and kept for the whole process; zero or negative
    // numbers get an empty icon and are never cached.
    static std::unordered_map<int, QIcon> cache;
    if (n <= 0)
        return {};
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (n) {
    case 1:  // an account: a small card
        g.setBrush(QColor(70, 120, 200));
        g.drawRect(1, 3, 10, 7);
        break;
    case 2:  // withdrawn: a red cross
        g.setPen(QPen(QColor(200, 0, 0), 2));
        g.drawLine(2, 2, 10, 10);
        g.drawLine(10, 2, 2, 10);
        break;
    case 3:  // a client with sub-clients: two heads
        g.setBrush(QColor(90, 90, 90));
        g.drawEllipse(1, 2, 5, 5);
        g.drawEllipse(6, 5, 5, 5);
        break;
    case 5:  // options level
        g.setBrush(QColor(200, 150, 0));
        g.drawEllipse(2, 2, 8, 8);
        break;
    // Any positive number without its own case, 6 included, gets this square.
    default:  // board
        g.setBrush(QColor(0, 140, 120));
        g.drawRect(1, 1, 10, 10);
        break;
    }
    g.end();
    // emplace only runs on a cache miss, so it always inserts and the returned iterator points at
    // the new icon.
    return cache.emplace(n, QIcon(p)).first->second;
}

}  // namespace

// ---------------------------------------------------------------- model

TCheckTreeModel::TCheckTreeModel(termfilter::TCheckTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree)
{
    indexRows();
}

// createIndex needs a node's row within its parent, and a node holds no row of its own, so every
// child pointer is mapped to its position under its parent.
void TCheckTreeModel::indexRows()
{
    rows_.clear();
    for (TCheckNode* n : tree_.Nodes())
        for (std::size_t i = 0; i < n->Children.size(); ++i)
            rows_[n->Children[i].get()] = int(i);
    // The root is the single top-level row, so it is row 0; it is set after the loop so it is in
    // the map whether or not it shows up as anyone's child.
    rows_[tree_.Root()] = 0;
}

void TCheckTreeModel::Reset()
{
    // The reset brackets the re-index so that views drop every index whose internal pointer could
    // refer to a node that no longer exists.
    beginResetModel();
    indexRows();
    endResetModel();
}

void TCheckTreeModel::MarksChanged()
{
    // Any shown mark may have moved; the pane repaints what its view shows.
    emit dataChanged(index(0, 0), index(0, 0), {Qt::CheckStateRole});
}

QModelIndex TCheckTreeModel::IndexOf(TCheckNode* node) const
{
    if (!node)
        return {};
    // A node absent from the map, for example one added after the last Reset, gets an invalid
    // index rather than a wrong row.
    auto it = rows_.find(node);
    return it == rows_.end() ? QModelIndex() : createIndex(it->second, 0, node);
}

TCheckNode* TCheckTreeModel::NodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TCheckNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TCheckTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    // Only row 0 exists at the top level, and it carries the tree's root node.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, tree_.Root()) : QModelIndex();
    TCheckNode* p = NodeOf(parent);
    if (!p || row >= int(p->Children.size()))
        return {};
    return createIndex(row, 0, p->Children[std::size_t(row)].get());
}

QModelIndex TCheckTreeModel::parent(const QModelIndex& child) const
{
    TCheckNode* n = NodeOf(child);
    // IndexOf returns an invalid index for a null Parent, so a node without a parent is reported
    // as top level.
    return n ? IndexOf(n->Parent) : QModelIndex();
}

int TCheckTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only the root sits under the invisible top.
    if (!parent.isValid())
        return 1;
    TCheckNode* p = NodeOf(parent);
    return p ? int(p->Children.size()) : 0;
}

int TCheckTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TCheckTreeModel::data(const QModelIndex& index, int role) const
{
    TCheckNode* n = NodeOf(index);
    if (!n)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return n->Text();
    case Qt::CheckStateRole:
        // The tree's three marks map one-to-one onto Qt's check states, with Mixed shown as
        // partially checked.
        return n->State == TCheck::Checked ? Qt::Checked : n->State == TCheck::Mixed ? Qt::PartiallyChecked
                                                                                       : Qt::Unchecked;
    case Qt::DecorationRole:
        return picture(n->Picture);
    default:
        return {};
    }
}

bool TCheckTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TCheckNode* n = NodeOf(index);
    if (!n || role != Qt::CheckStateRole)
        return false;
    // A click on a mixed node unchecks it, as a toggle does.
    const bool checked = n->State == TCheck::Unchecked && value.toInt() != Qt::Unchecked;
    // The tree applies the mark, which may also change other nodes, so the whole visible area is
    // repainted afterwards.
    tree_.SetChecked(n, checked);
    MarksChanged();
    return true;
}

Qt::ItemFlags TCheckTreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

// ---------------------------------------------------------------- pane

TCheckTreePane::TCheckTreePane(termfilter::TCheckTree& tree, termfilter::TSearchKinds kinds, const QString& searchHint,
                               std::vector<int> invertKinds, QWidget* parent)
    : QWidget(parent), tree_(tree), kinds_(std::move(kinds)), invertKinds_(std::move(invertKinds))
{
    model_ = new TCheckTreeModel(tree_, this);
    view_ = new QTreeView(this);
    view_->setHeaderHidden(true);
    view_->setModel(model_);
    view_->setUniformRowHeights(true);
    // The pane sees the view's key presses before the view does; eventFilter handles the shortcuts
    // and the type-ahead.
    view_->installEventFilter(this);
    // MarksChanged reports only the root index, so the whole viewport is repainted to show marks
    // that changed anywhere in the tree.
    connect(model_, &QAbstractItemModel::dataChanged, view_->viewport(), [this] { view_->viewport()->update(); });
    edit_ = new QLineEdit(this);
    edit_->setToolTip(searchHint);
    edit_->setPlaceholderText(QStringLiteral("Поиск"));
    auto* find = new QPushButton(QStringLiteral("Искать"), this);
    auto* next = new QPushButton(QStringLiteral("Искать далее"), this);
    next->setToolTip(QStringLiteral("F7"));
    auto* invert = new QPushButton(QStringLiteral("Инвертировать отметки"), this);
    connect(find, &QPushButton::clicked, this, [this] { Search(edit_->text(), false); });
    connect(next, &QPushButton::clicked, this, [this] { Search(edit_->text(), true); });
    connect(edit_, &QLineEdit::returnPressed, this, [this] { Search(edit_->text(), false); });
    connect(invert, &QPushButton::clicked, this, &TCheckTreePane::Invert);
    typeAhead_ = new QTimer(this);
    typeAhead_->setSingleShot(true);
    // Default pause of 1000 ms; SetPause can change it later.
    typeAhead_->setInterval(1000);
    // The timer is single-shot and is restarted on every typed key, so it fires once the typing
    // stops: the collected text is searched from the top of the tree and then cleared.
    connect(typeAhead_, &QTimer::timeout, this, [this] {
        Search(typed_, false);
        typed_.clear();
    });

    auto* row = new QHBoxLayout;
    row->addWidget(edit_, 1);
    row->addWidget(find);
    row->addWidget(next);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addLayout(row);
    l->addWidget(view_, 1);
    l->addWidget(invert, 0, Qt::AlignLeft);
    // The model is built and the root expanded once the view has its model.
    Rebuilt();
}

void TCheckTreePane::SetPause(int ms) { typeAhead_->setInterval(ms); }

void TCheckTreePane::Rebuilt()
{
    model_->Reset();
    // Only the root is expanded, which shows its direct children.
    view_->expand(model_->index(0, 0));
}

TCheckNode* TCheckTreePane::Focused() const { return model_->NodeOf(view_->currentIndex()); }

bool TCheckTreePane::Search(const QString& text, bool again)
{
    // A blank or whitespace-only text searches nothing and leaves the current row as it is.
    if (text.trimmed().isEmpty())
        return false;
    lastSearch_ = text;
    // A repeated search starts at the node after the focused one; with no focused node or no next
    // node it stops and returns false.
    TCheckNode* from = again ? termfilter::TCheckTree::Next(Focused()) : nullptr;
    if (again && !from)
        return false;
    TCheckNode* found = termfilter::FindNode(tree_, text, from, kinds_);
    if (!found)
        return false;
    // The found node is made current and scrolled into view; if it is not in the row map the index
    // is invalid.
    const QModelIndex i = model_->IndexOf(found);
    view_->setCurrentIndex(i);
    view_->scrollTo(i);
    return true;
}

void TCheckTreePane::Invert()
{
    // Only the kinds given to the constructor are inverted.
    tree_.InvertLeaves(invertKinds_);
    model_->MarksChanged();
}

void TCheckTreePane::toggleAndMove(bool down)
{
    TCheckNode* n = Focused();
    if (!n)
        return;
    tree_.Toggle(n);
    model_->MarksChanged();
    // The cursor moves by one row as the view shows them; on the first or last row it stays where
    // it is.
    const QModelIndex i = down ? view_->indexBelow(view_->currentIndex()) : view_->indexAbove(view_->currentIndex());
    if (i.isValid())
        view_->setCurrentIndex(i);
}

bool TCheckTreePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    // Only Shift, Ctrl and Alt count, so a keypad or other extra modifier flag does not stop a
    // shortcut from matching.
    const Qt::KeyboardModifiers m = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (k->key() == Qt::Key_F7 || (k->key() == Qt::Key_L && m == Qt::ControlModifier)) {
        SearchAgain();
        return true;
    }
    if ((k->key() == Qt::Key_Space && m == Qt::ControlModifier) || (k->key() == Qt::Key_Down && m == Qt::ShiftModifier)) {
        toggleAndMove(true);
        return true;
    }
    if (k->key() == Qt::Key_Up && m == Qt::ShiftModifier) {
        toggleAndMove(false);
        return true;
    }
    const QString t = k->text();
    // Plain space falls through to the view. Only a printable character typed with no modifier
    // other than Shift is taken: typing g then a within the pause makes typed_ "GA", which is
    // shown in the search line and searched once when the timer fires.
    if (!t.isEmpty() && t.at(0).isPrint() && t != QStringLiteral(" ") && (m & ~Qt::ShiftModifier) == 0) {
        typed_ += t.toUpper();
        edit_->setText(typed_);
        typeAhead_->start();
        // The key is consumed, so the view's own keyboard search does not run on it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace termportfolio
