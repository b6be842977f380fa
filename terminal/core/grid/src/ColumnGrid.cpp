#include "termgrid/ColumnGrid.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextStream>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <xlsxwriter.h>

#include <algorithm>

#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/WindowRecord.h"
#include "termshell/ShellHelpers.h"
#include "wire/DataQuery.h"

namespace termgrid {
namespace {

const char* const kRecordMark = "acg04";

// Thousands separators of every kind a formatted number may hold.
QString withoutGroupSeparators(QString s)
{
    s.remove(QChar(0x00A0));
    s.remove(QChar(0x202F));
    s.remove(QLatin1Char(' '));
    const QChar group = term::TFormatSettings::Current().ThousandSeparator;
    if (!group.isNull() && group != term::TFormatSettings::Current().DecimalSeparator)
        s.remove(group);
    return s;
}

bool isNumeric(const TGridColumn& c) { return c.SortStyle == ssNumeric || c.SortStyle == ssFinancial; }

std::uint32_t styleBits(const QFont& f)
{
    return (f.bold() ? 1u : 0u) | (f.italic() ? 2u : 0u) | (f.underline() ? 4u : 0u) | (f.strikeOut() ? 8u : 0u);
}

void applyStyleBits(QFont& f, std::uint32_t bits)
{
    f.setBold(bits & 1u);
    f.setItalic(bits & 2u);
    f.setUnderline(bits & 4u);
    f.setStrikeOut(bits & 8u);
}

void writeFont(term::TRecordWriter& w, const QFont& f)
{
    w.WriteString(f.family());
    w.WriteInteger(f.pointSize() > 0 ? f.pointSize() : 9);
    w.WriteInteger(static_cast<std::int32_t>(term::ReverseBits4(styleBits(f))));
}

QFont readFont(term::TRecordReader& r, QFont base)
{
    base.setFamily(r.ReadString());
    const int size = r.ReadInteger();
    if (size > 0 && size < 200)
        base.setPointSize(size);
    applyStyleBits(base, term::ReverseBits4(static_cast<std::uint32_t>(r.ReadInteger())));
    return base;
}

QString csvField(const QString& s, QChar sep)
{
    if (!s.contains(sep) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// The column-th value of a row of NUL-closed values; empty when there is none.
QByteArrayView rawValue(QByteArrayView row, int column)
{
    qsizetype at = 0;
    for (int c = 0; c < column; ++c) {
        const qsizetype nul = row.indexOf('\0', at);
        if (nul < 0)
            return {};
        at = nul + 1;
    }
    const qsizetype nul = row.indexOf('\0', at);
    return nul < 0 ? QByteArrayView() : row.sliced(at, nul - at);
}

QList<QByteArray> splitRow(QByteArrayView row, int columns)
{
    QList<QByteArray> v;
    qsizetype at = 0;
    while (at < row.size()) {
        const qsizetype nul = row.indexOf('\0', at);
        if (nul < 0)
            break;
        v.append(row.sliced(at, nul - at).toByteArray());
        at = nul + 1;
    }
    while (v.size() < columns)
        v.append(QByteArray());
    return v;
}

QByteArray joinRow(const QList<QByteArray>& values)
{
    QByteArray out;
    for (const QByteArray& v : values)
        out.append(v).append('\0');
    return out;
}

}  // namespace

// ---------------------------------------------------------------- model

int TColumnGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(spans_.size());
}

int TColumnGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(cols_.size());
}

QVariant TColumnGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return Cell(index.column(), index.row());
    if (role == Qt::TextAlignmentRole)
        return int((isNumeric(cols_[static_cast<std::size_t>(index.column())]) ? Qt::AlignRight : Qt::AlignLeft) |
                   Qt::AlignBottom);
    if (role == Qt::FontRole)
        return cols_[static_cast<std::size_t>(index.column())].Font;
    return {};
}

bool TColumnGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    SetCell(index.column(), index.row(), value.toString());
    return true;
}

QVariant TColumnGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cols_[static_cast<std::size_t>(section)].Caption;
    return {};
}

Qt::ItemFlags TColumnGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

int TColumnGridModel::AddColumn(const TGridColumn& c)
{
    const int pos = columnCount();
    beginInsertColumns({}, pos, pos);
    cols_.push_back(c);
    if (answerForm_)
        sources_.emplace_back();  // no value of the answer: empty cells
    endInsertColumns();  // rows shorter than the columns read as empty cells
    return pos;
}

QByteArrayView TColumnGridModel::row(int r) const
{
    const Span& sp = spans_[static_cast<std::size_t>(r)];
    return QByteArrayView(data_.constData() + sp.at, sp.length);
}

void TColumnGridModel::setRow(int r, QByteArrayView bytes)
{
    toOrdinaryRows();
    // The new text goes to the end; the old bytes are dead until the buffer is compacted.
    Span& sp = spans_[static_cast<std::size_t>(r)];
    dead_ += sp.length;
    sp = {data_.size(), bytes.size()};
    data_.append(bytes);
    compactIfWasteful();
}

void TColumnGridModel::recountDead()
{
    qsizetype live = 0;
    for (const Span& sp : spans_)
        live += sp.length;
    dead_ = std::max<qsizetype>(0, data_.size() - live);
}

void TColumnGridModel::compactIfWasteful()
{
    const qsizetype live = data_.size() - dead_;
    if (dead_ <= live)
        return;
    // Rewriting costs the live bytes once, and at least as many dead ones were written since
    // the last time, so a row's change costs about its own length however often it comes.
    QByteArray fresh;
    fresh.reserve(live + live / 4 + 64);
    for (Span& sp : spans_) {
        const qsizetype at = fresh.size();
        fresh.append(data_.constData() + sp.at, sp.length);
        sp.at = at;
    }
    data_ = std::move(fresh);
    dead_ = 0;
}

void TColumnGridModel::RemoveRows(std::vector<int> rows)
{
    const int n = rowCount();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [n](int r) { return r < 0 || r >= n; }), rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last run up, so that the rows of the runs still to go keep their numbers.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t first = end - 1;
        while (first > 0 && rows[first - 1] == rows[first] - 1)
            --first;
        const int from = rows[first];
        const int to = rows[end - 1];
        beginRemoveRows({}, from, to);
        for (int r = from; r <= to; ++r)
            dead_ += spans_[static_cast<std::size_t>(r)].length;
        spans_.erase(spans_.begin() + from, spans_.begin() + to + 1);
        endRemoveRows();
        end = first;
    }
    if (spans_.empty()) {
        data_.resize(0);  // keeps the capacity
        dead_ = 0;
    }
    compactIfWasteful();
}

void TColumnGridModel::AppendRows(QByteArrayView data, const std::vector<Span>& spans)
{
    if (spans.empty())
        return;
    toOrdinaryRows();
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(spans.size()) - 1);
    const qsizetype base = data_.size();
    qsizetype used = 0;
    for (const Span& sp : spans) {
        // A span outside `data` reads as a row of empty cells.
        const bool inside = sp.at >= 0 && sp.length >= 0 && sp.at + sp.length <= data.size();
        spans_.push_back(inside ? Span{base + sp.at, sp.length} : Span{base, 0});
        used += inside ? sp.length : 0;
    }
    data_.append(data);
    dead_ += std::max<qsizetype>(0, data.size() - used);
    endInsertRows();
    compactIfWasteful();
}

void TColumnGridModel::AppendRow(QByteArrayView bytes)
{
    AppendRows(bytes, {Span{0, bytes.size()}});
}

void TColumnGridModel::ReplaceRow(int r, QByteArrayView bytes, int first, int last)
{
    if (r < 0 || r >= rowCount())
        return;
    setRow(r, bytes);
    RowChanged(r, first, last);
}

void TColumnGridModel::RowChanged(int r, int first, int last)
{
    const int columns = columnCount();
    if (first < 0)
        first = 0, last = columns - 1;
    last = std::min(last, columns - 1);
    if (r >= 0 && r < rowCount() && first <= last)
        emit dataChanged(index(r, first), index(r, last));
}

QByteArrayView TColumnGridModel::RawCell(int column, int r) const
{
    if (r < 0 || r >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return cellBytes(column, r);
}

QByteArrayView TColumnGridModel::cellBytes(int column, int r) const
{
    if (!answerForm_)
        return rawValue(row(r), column);
    const int at = sources_[static_cast<std::size_t>(column)].Position;
    return at < 0 ? QByteArrayView() : rawValue(row(r), at);
}

void TColumnGridModel::SetAnswerRows(QByteArray bytes, std::vector<Span> rows, std::vector<CellSource> sources)
{
    beginResetModel();
    sources.resize(cols_.size());
    // A span outside the bytes reads as a row of empty cells.
    for (Span& sp : rows)
        if (sp.at < 0 || sp.length < 0 || sp.at + sp.length > bytes.size())
            sp = Span{0, 0};
    data_ = std::move(bytes);
    spans_ = std::move(rows);
    sources_ = std::move(sources);
    answerForm_ = true;
    recountDead();
    endResetModel();
}

void TColumnGridModel::toOrdinaryRows()
{
    if (!answerForm_)
        return;
    // Every cell as it is shown, in column order: what the ordinary form keeps.
    QByteArray data;
    std::vector<Span> spans(spans_.size());
    for (std::size_t r = 0; r < spans_.size(); ++r) {
        const qsizetype at = data.size();
        for (int c = 0; c < columnCount(); ++c)
            data.append(Cell(c, int(r)).toUtf8().replace('\0', ' ')).append('\0');
        spans[r] = {at, data.size() - at};
    }
    data_ = std::move(data);
    spans_ = std::move(spans);
    sources_.clear();
    answerForm_ = false;
    dead_ = 0;
}

void TColumnGridModel::MoveColumn(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= columnCount() || to >= columnCount())
        return;
    beginResetModel();
    TGridColumn moved = std::move(cols_[static_cast<std::size_t>(from)]);
    cols_.erase(cols_.begin() + from);
    cols_.insert(cols_.begin() + to, std::move(moved));
    if (answerForm_) {
        // Rows in the answer's form stay as they are: the column takes its source along.
        CellSource source = std::move(sources_[static_cast<std::size_t>(from)]);
        sources_.erase(sources_.begin() + from);
        sources_.insert(sources_.begin() + to, std::move(source));
        endResetModel();
        return;
    }
    QByteArray data;
    for (int r = 0; r < rowCount(); ++r) {
        QList<QByteArray> v = splitRow(row(r), columnCount());
        v.move(from, to);
        const QByteArray bytes = joinRow(v);
        spans_[static_cast<std::size_t>(r)] = {data.size(), bytes.size()};
        data.append(bytes);
    }
    data_ = std::move(data);
    dead_ = 0;
    endResetModel();
}

void TColumnGridModel::SetRowCount(int n)
{
    n = std::max(0, n);
    const int had = rowCount();
    if (n > had) {
        // New rows are empty: no bytes of their own.
        beginInsertRows({}, had, n - 1);
        spans_.resize(static_cast<std::size_t>(n), Span{data_.size(), 0});
        endInsertRows();
    } else if (n < had) {
        beginRemoveRows({}, n, had - 1);
        spans_.resize(static_cast<std::size_t>(n));
        if (n == 0)
            data_.clear();
        recountDead();
        endRemoveRows();
        compactIfWasteful();
    }
}

void TColumnGridModel::SetRows(QByteArray data, std::vector<Span> spans)
{
    beginResetModel();
    answerForm_ = false;
    sources_.clear();
    data_ = std::move(data);
    spans_ = std::move(spans);
    recountDead();
    endResetModel();
}

QByteArray TColumnGridModel::TakeBuffer()
{
    beginResetModel();
    spans_.clear();
    QByteArray buffer = std::move(data_);
    data_ = QByteArray();
    dead_ = 0;
    if (answerForm_) {
        buffer = QByteArray();  // an answer's bytes are not ours to write into
        answerForm_ = false;
        sources_.clear();
    }
    endResetModel();
    buffer.resize(0);  // keeps the capacity
    return buffer;
}

double TColumnGridModel::numberOf(int column, int r) const
{
    if (answerForm_) {
        const CellSource& source = sources_[static_cast<std::size_t>(column)];
        if (source.Number && source.Position >= 0 && spans_[static_cast<std::size_t>(r)].length > 0)
            return source.Number(rawValue(row(r), source.Position));
    }
    return term::TolerantFloat(withoutGroupSeparators(Cell(column, r)), 0);
}

QString TColumnGridModel::Cell(int column, int r) const
{
    if (r < 0 || r >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (answerForm_) {
        const CellSource& source = sources_[static_cast<std::size_t>(column)];
        if (source.Position < 0 || spans_[static_cast<std::size_t>(r)].length == 0)
            return {};  // no such value, or a row added empty
        const QByteArrayView v = rawValue(row(r), source.Position);
        return source.Decode ? source.Decode(v) : QString::fromUtf8(v);
    }
    return QString::fromUtf8(rawValue(row(r), column));
}

void TColumnGridModel::SetCell(int column, int r, const QString& text)
{
    if (r < 0 || r >= rowCount() || column < 0 || column >= columnCount())
        return;
    toOrdinaryRows();
    QList<QByteArray> v = splitRow(row(r), columnCount());
    v[column] = text.toUtf8().replace('\0', ' ');
    setRow(r, joinRow(v));
    const QModelIndex i = index(r, column);
    emit dataChanged(i, i);
}

void TColumnGridModel::Clear()
{
    SetRowCount(0);
}

void TColumnGridModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    const TGridColumn& c = cols_[static_cast<std::size_t>(column)];
    const std::size_t n = spans_.size();
    // Each row's key is decoded once; numbers (formatted money too) sort by value, dates by
    // date, the rest as text.
    std::vector<double> numbers;
    std::vector<QString> texts;
    std::vector<QDate> dates;
    if (isNumeric(c)) {
        numbers.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            numbers[i] = numberOf(column, int(i));
    } else {
        texts.resize(n);
        dates.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            texts[i] = Cell(column, int(i));
            dates[i] = QDate::fromString(texts[i].left(10), QStringLiteral("dd.MM.yyyy"));
        }
    }
    auto less = [&](std::size_t a, std::size_t b) {
        if (!numbers.empty())
            return numbers[a] < numbers[b];
        if (dates[a].isValid() && dates[b].isValid() && dates[a] != dates[b])
            return dates[a] < dates[b];
        return QString::localeAwareCompare(texts[a], texts[b]) < 0;
    };
    std::vector<std::size_t> order_(n);
    for (std::size_t i = 0; i < n; ++i)
        order_[i] = i;
    if (order == Qt::AscendingOrder)
        std::stable_sort(order_.begin(), order_.end(), less);
    else
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Span> sorted(n);
    std::vector<int> moved(n);  // old row -> new row
    for (std::size_t i = 0; i < n; ++i) {
        sorted[i] = spans_[order_[i]];
        moved[order_[i]] = int(i);
    }
    spans_ = std::move(sorted);
    // The views' current row and selection go with their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after << (i.row() >= 0 && std::size_t(i.row()) < n ? index(moved[std::size_t(i.row())], i.column()) : i);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------- grid

TAdvColumnGrid::TAdvColumnGrid(QWidget* parent) : QTableView(parent)
{
    setModel(&model_);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // unsorted until asked
    setSortingEnabled(true);
    // A column dragged to a new place moves in the model (see columnMoved), so that a column's
    // position is its place on screen, in the saved record and in every export.
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setWordWrap(false);
    verticalHeader()->hide();
    headerFont_ = horizontalHeader()->font();
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) { columnResized(logical, size); });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this,
            [this](int, int from, int to) { columnMoved(from, to); });
    connect(&model_, &QAbstractItemModel::modelReset, this, &TAdvColumnGrid::queueFit);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &TAdvColumnGrid::queueFit);
    connect(&model_, &QAbstractItemModel::dataChanged, this, &TAdvColumnGrid::queueFit);
    // The grid's own menu until its window gives it one (AppendStandardMenu on the window's).
    defaultMenu_ = new QMenu(this);
    AppendStandardMenu(defaultMenu_);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { defaultMenu_->exec(viewport()->mapToGlobal(pos)); });
}

void TAdvColumnGrid::columnResized(int position, int size)
{
    // Only a width the user drags counts: the grid's own sizing, a hidden column and the
    // columns before the window has set them up are not the user's.
    if (adjusting_ || !loaded_ || position < 0 || position >= model_.columnCount() || size <= 0
        || isColumnHidden(position))
        return;
    model_.Column(position).Width = size;
    userLayout_ = true;
}

void TAdvColumnGrid::columnMoved(int fromVisual, int toVisual)
{
    if (adjusting_)
        return;
    QHeaderView* h = horizontalHeader();
    {
        // The header goes back to showing the model's order; the model then moves the column
        // with its cells, which the header shows in its new place.
        ++adjusting_;
        h->moveSection(toVisual, fromVisual);
        --adjusting_;
    }
    const int sorted = h->sortIndicatorSection();
    const Qt::SortOrder order = h->sortIndicatorOrder();
    model_.MoveColumn(fromVisual, toVisual);
    int now = sorted;
    if (sorted == fromVisual)
        now = toVisual;
    else if (fromVisual < toVisual && sorted > fromVisual && sorted <= toVisual)
        now = sorted - 1;
    else if (fromVisual > toVisual && sorted >= toVisual && sorted < fromVisual)
        now = sorted + 1;
    if (now != sorted) {
        const QSignalBlocker quiet(h);  // the rows are in order already
        h->setSortIndicator(now, order);
        h->viewport()->update();
    }
    applyHidden();
    if (loaded_)
        userLayout_ = true;
}

void TAdvColumnGrid::queueFit()
{
    if (fitQueued_ || userLayout_ || !loaded_)
        return;
    fitQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        fitQueued_ = false;
        FitColumnsToContents();
    });
}

void TAdvColumnGrid::FitColumnsToContents()
{
    if (userLayout_)
        return;
    ++adjusting_;
    for (int i = 0; i < model_.columnCount(); ++i) {
        if (isColumnHidden(i))
            continue;
        // The header's text with its sort mark, and the texts of up to a thousand rows, those on
        // screen first (the view's own measure).
        const int want = std::min(std::max(horizontalHeader()->sectionSizeHint(i), sizeHintForColumn(i)), 600);
        TGridColumn& c = model_.Column(i);
        const int width = fitted_ ? std::max(c.Width, want) : want;
        if (width != c.Width || columnWidth(i) != width) {
            c.Width = width;
            setColumnWidth(i, width);
        }
    }
    fitted_ = true;
    --adjusting_;
}

void TAdvColumnGrid::RestoreDefault()
{
    LoadColumns(default_);
    userLayout_ = false;
    fitted_ = false;
    queueFit();
}

int TAdvColumnGrid::AddDesignColumn(const QString& name, const QString& caption, int width, int sortStyle)
{
    TGridColumn c;
    c.Id = static_cast<int>(std::count_if(model_.Columns().begin(), model_.Columns().end(),
                                          [](const TGridColumn& x) { return x.Id >= 0; }));
    c.Name = name.toUpper();
    c.Caption = caption;
    c.Width = width;
    c.SortStyle = sortStyle;
    c.Font = font();
    const int pos = model_.AddColumn(c);
    setColumnWidth(pos, width);
    return pos;
}

void TAdvColumnGrid::Loaded()
{
    applyHidden();
    AdjustRowHeight();
    default_ = SaveColumns();
    loaded_ = true;
    userLayout_ = false;
    fitted_ = false;
    queueFit();
}

int TAdvColumnGrid::ColumnById(int id) const
{
    // Key columns share the negative range with the columns of packet fields; a lookup by id
    // finds the ordinary column first.
    const auto& cols = model_.Columns();
    int key = -1;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].Id != id)
            continue;
        if (!cols[i].Key)
            return static_cast<int>(i);
        if (key < 0)
            key = static_cast<int>(i);
    }
    return key;
}

int TAdvColumnGrid::keyColumn(int id) const
{
    const auto& cols = model_.Columns();
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].Key && cols[i].Id == id)
            return static_cast<int>(i);
    return -1;
}

int TAdvColumnGrid::IdAt(int position) const
{
    if (position < 0 || position >= model_.columnCount())
        return 0;
    return model_.Columns()[static_cast<std::size_t>(position)].Id;
}

void TAdvColumnGrid::AddHiddenColumn(int id)
{
    TGridColumn c;
    c.Id = id;
    c.Hidden = true;
    c.Font = font();
    const int pos = model_.AddColumn(c);
    setColumnHidden(pos, true);
}

int TAdvColumnGrid::IntCell(int id, int row) const
{
    const int pos = keyColumn(~id);
    if (pos < 0)
        return 0;
    bool ok = false;
    const int v = model_.Cell(pos, row).trimmed().toInt(&ok);
    return ok ? v : 0;
}

void TAdvColumnGrid::SetIntCell(int id, int row, int number)
{
    if (keyColumn(~id) < 0) {
        AddHiddenColumn(~id);
        model_.Column(model_.columnCount() - 1).Key = true;
    }
    model_.SetCell(keyColumn(~id), row, QString::number(number));
}

void TAdvColumnGrid::AddFieldColumns(const IFieldRows& rows)
{
    // The next free id from -100 down; key columns' ids are skipped too, so that no two
    // columns ever share one.
    int next = -100;
    for (const TGridColumn& c : model_.Columns())
        if (c.Id <= next)
            next = c.Id - 1;
    for (const QString& field : rows.FieldNames()) {
        const QString name = field.toUpper();
        const auto& cols = model_.Columns();
        if (std::any_of(cols.begin(), cols.end(), [&](const TGridColumn& c) { return c.Name == name; }))
            continue;
        TGridColumn c;
        c.Id = next--;
        c.Name = name;
        c.Caption = name;
        c.Hidden = true;
        c.Font = font();
        setColumnHidden(model_.AddColumn(c), true);
    }
}

// ---------------------------------------------------------------- column settings record

QByteArray TAdvColumnGrid::SaveColumns() const
{
    term::TRecordWriter w;
    w.WriteString(QString::fromLatin1(kRecordMark));
    const auto& cols = model_.Columns();
    auto firstData = std::find_if(cols.begin(), cols.end(), [](const TGridColumn& c) { return !c.Fixed; });
    writeFont(w, firstData != cols.end() ? firstData->Font : font());
    writeFont(w, headerFont_);
    w.WriteInteger(static_cast<std::int32_t>(
        std::count_if(cols.begin(), cols.end(), [](const TGridColumn& c) { return c.Id >= 0; })));
    for (const TGridColumn& c : cols) {
        if (c.Id < 0)
            continue;
        w.WriteInteger(c.Id);
        w.WriteInteger(c.Width);
        w.WriteBoolean(c.Hidden);
    }
    return w.Bytes();
}

void TAdvColumnGrid::LoadColumns(const QByteArray& record)
{
    term::TRecordReader r(record);
    try {
        if (r.AtEnd() || r.ReadString() != QLatin1String(kRecordMark))
            return;
        userLayout_ = true;  // the saved widths are kept as they were
        const QFont dataFont = readFont(r, font());
        headerFont_ = readFont(r, headerFont_);
        horizontalHeader()->setFont(headerFont_);
        for (std::size_t i = 0; i < model_.Columns().size(); ++i)
            if (!model_.Columns()[i].Fixed)
                model_.Column(static_cast<int>(i)).Font = dataFont;
        const int n = r.ReadInteger();
        for (int i = 0; i < n; ++i) {
            const int id = r.ReadInteger();
            const int width = r.ReadInteger();
            const bool hidden = r.ReadBoolean();
            const int pos = ColumnById(id);
            if (pos < 0)
                continue;  // a column this grid no longer has
            const int to = std::min(i, model_.columnCount() - 1);
            model_.MoveColumn(pos, to);
            model_.Column(to).Width = std::clamp(width, 0, 5000);
            model_.Column(to).Hidden = hidden;
        }
    } catch (const term::EWindowRecordError&) {
        // What was read so far stays applied.
    }
    applyHidden();
    AdjustRowHeight();
}

void TAdvColumnGrid::SaveColumnsTo(term::TRecordWriter& w) const
{
    w.WriteBinary(SaveColumns());
}

void TAdvColumnGrid::LoadColumnsFrom(term::TRecordReader& r)
{
    try {
        LoadColumns(r.ReadBinary());
    } catch (const term::EWindowRecordError&) {
        // A window's other settings are read on regardless.
    }
}

void TAdvColumnGrid::applyHidden()
{
    ++adjusting_;
    struct Done {
        int& n;
        ~Done() { --n; }
    } done{adjusting_};
    // Hidden and key columns are hidden, as long as one column stays visible.
    int visible = 0;
    for (const TGridColumn& c : model_.Columns())
        visible += !(c.Hidden || c.Id < 0);
    for (int i = 0; i < model_.columnCount(); ++i) {
        const TGridColumn& c = model_.Column(i);
        const bool hide = (c.Hidden || c.Id < 0) && !(visible == 0 && c.Id >= 0 && i == 0);
        setColumnHidden(i, hide);
        if (!hide)
            setColumnWidth(i, c.Width);
    }
}

void TAdvColumnGrid::AdjustRowHeight()
{
    const QFont dataFont = model_.columnCount() ? model_.Column(0).Font : font();
    const int h = std::max(QFontMetrics(dataFont).height(), QFontMetrics(headerFont_).height());
    verticalHeader()->setDefaultSectionSize(h > 15 ? 3 + h : 5 + h);
}

// ---------------------------------------------------------------- fill

void AppendRowValues(std::string_view row, const std::vector<int>& positions, QByteArray& out)
{
    const std::size_t n = positions.size();
    // The usual case: the columns are the answer's fields in their order.
    bool inOrder = !row.empty() && row.back() == '\0';
    for (std::size_t c = 0; inOrder && c < n; ++c)
        inOrder = positions[c] == int(c);
    if (inOrder && wire::countTerminators(row) == n) {
        out.append(row.data(), qsizetype(row.size()));
        return;
    }
    // Otherwise split the row once and pick the values.
    thread_local std::vector<std::string_view> values;
    wire::splitRow(row, values);
    for (const int p : positions) {
        if (p >= 0 && std::size_t(p) < values.size())
            out.append(values[std::size_t(p)].data(), qsizetype(values[std::size_t(p)].size()));
        out.append('\0');
    }
}


void TAdvColumnGrid::ColumnGridFill(const IFieldRows& rows, const std::function<void(int, int)>& rowCallback)
{
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct Restore {
            ~Restore() { QApplication::restoreOverrideCursor(); }
        } restore;
        if (!rows.Loaded()) {
            model_.SetRows({}, std::vector<TColumnGridModel::Span>(1));
            return;
        }
        // Which field each column shows, by its position among the answer's fields.
        const QStringList names = rows.FieldNames();
        std::vector<int> fieldOf(static_cast<std::size_t>(model_.columnCount()), -1);
        for (int c = 0; c < model_.columnCount(); ++c)
            if (!model_.Column(c).Name.isEmpty())
                fieldOf[static_cast<std::size_t>(c)] = int(names.indexOf(model_.Column(c).Name));
        TSharedRows shared;
        if (rows.SharedRows(shared)) {
            fillFromShared(std::move(shared), fieldOf);
        } else {
            fillByRows(rows, names, fieldOf);
        }
        if (rowCallback)
            for (int i = 0, n = rows.RowCount(); i < n; ++i)
                rowCallback(i, i);
        resortByHeader();
    } catch (const std::exception& e) {
        if (OnLog)
            OnLog(1, QStringLiteral("EXCEPTION ColumnGridFill grid=%1 msg=%2").arg(objectName(), QString::fromUtf8(e.what())));
    }
}

void TAdvColumnGrid::resortByHeader()
{
    const int sortColumn = horizontalHeader()->sortIndicatorSection();
    if (sortColumn >= 0 && sortColumn < model_.columnCount())
        model_.sort(sortColumn, horizontalHeader()->sortIndicatorOrder());
}

void TAdvColumnGrid::fillFromShared(TSharedRows shared, const std::vector<int>& fieldOf)
{
    std::vector<TColumnGridModel::CellSource> sources(fieldOf.size());
    for (std::size_t c = 0; c < fieldOf.size(); ++c)
        if (fieldOf[c] >= 0 && std::size_t(fieldOf[c]) < shared.Fields.size())
            sources[c] = shared.Fields[std::size_t(fieldOf[c])];
    if (shared.Rows.empty())
        shared.Rows.push_back({});  // an empty answer shows one empty row
    model_.SetAnswerRows(std::move(shared.Bytes), std::move(shared.Rows), std::move(sources));
}

void TAdvColumnGrid::fillByRows(const IFieldRows& rows, const QStringList& names, const std::vector<int>& fieldOf)
{
    const int n = rows.RowCount();
    QByteArray data = model_.TakeBuffer();
    std::vector<TColumnGridModel::Span> spans(static_cast<std::size_t>(std::max(1, n)));
    for (int i = 0; i < n; ++i) {
        const qsizetype at = data.size();
        if (!rows.RawRow(i, fieldOf, data)) {
            for (std::size_t c = 0; c < fieldOf.size(); ++c) {
                if (fieldOf[c] >= 0)
                    data.append(rows.Text(names[fieldOf[c]], i).toUtf8().replace('\0', ' '));
                data.append('\0');
            }
        }
        spans[static_cast<std::size_t>(i)] = {at, data.size() - at};
        if (i == 0)
            data.reserve(qsizetype(double(data.size()) * n * 1.2) + 64);  // one allocation for the answer
    }
    model_.SetRows(std::move(data), std::move(spans));
}

void TAdvColumnGrid::ColumnGridFillFormatted(const IFieldRows& rows, bool sort,
                                             const std::function<void(int, int)>& rowCallback)
{
    try {
        model_.SetRowCount(1);
        if (!rows.Loaded())
            return;
        const int n = rows.RowCount();
        model_.SetRowCount(std::max(1, n));
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < model_.columnCount(); ++c) {
                const TGridColumn& col = model_.Column(c);
                if (col.Name.isEmpty())
                    continue;
                if (col.FloatFormat.isEmpty()) {
                    model_.SetCell(c, i, rows.Text(col.Name, i));
                    continue;
                }
                QString text;
                try {
                    text = term::FormatFloat(col.FloatFormat, rows.Number(col.Name, i, 0));
                } catch (const std::exception&) {
                    // a picture that cannot format the value leaves the cell empty
                }
                model_.SetCell(c, i, text);
            }
            if (rowCallback)
                rowCallback(i, i);
        }
        if (sort)
            resortByHeader();
    } catch (const std::exception& e) {
        if (OnLog)
            OnLog(1, QStringLiteral("EXCEPTION ColumnGridFill grid=%1 msg=%2").arg(objectName(), QString::fromUtf8(e.what())));
    }
}

// ---------------------------------------------------------------- copy and hint

std::vector<int> TAdvColumnGrid::visibleColumns() const
{
    std::vector<int> v;
    for (int i = 0; i < model_.columnCount(); ++i)
        if (!isColumnHidden(i) && model_.Column(i).Width >= 0)
            v.push_back(i);
    return v;
}

QString TAdvColumnGrid::exportCell(int column, int row) const
{
    const QString text = model_.Cell(column, row);
    return model_.Column(column).SortStyle == ssFinancial ? withoutGroupSeparators(text) : text;
}

QString TAdvColumnGrid::CopyText(bool selectedOnly) const
{
    int top = 0, bottom = model_.rowCount() - 1, left = 0, right = model_.columnCount() - 1;
    if (selectedOnly) {
        const QModelIndexList sel = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
        if (sel.isEmpty())
            return {};
        top = left = INT_MAX;
        bottom = right = -1;
        for (const QModelIndex& i : sel) {
            top = std::min(top, i.row());
            bottom = std::max(bottom, i.row());
            left = std::min(left, i.column());
            right = std::max(right, i.column());
        }
    }
    QString out;
    for (int r = top; r <= bottom; ++r) {
        QStringList cells;
        for (int c : visibleColumns())
            if (c >= left && c <= right)
                cells << exportCell(c, r);
        out += cells.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    }
    return out;
}

void TAdvColumnGrid::CopyToClipboard(bool selectedOnly) const
{
    QApplication::clipboard()->setText(CopyText(selectedOnly));
}

QString TAdvColumnGrid::SumHint(const QModelIndex& under) const
{
    if (!under.isValid() || !selectionModel())
        return {};
    const QModelIndexList sel = selectionModel()->selectedIndexes();
    if (sel.size() < 2 || !sel.contains(under))
        return {};
    const int column = sel.first().column();
    if (std::any_of(sel.begin(), sel.end(), [&](const QModelIndex& i) { return i.column() != column; }))
        return {};
    if (!isNumeric(model_.Column(column)))
        return {};
    double sum = 0;
    for (const QModelIndex& i : sel)
        sum += term::TolerantFloat(withoutGroupSeparators(model_.Cell(column, i.row())), 0);
    return term::FormatText(QStringLiteral("Сумма= %.2n"), {sum});
}

bool TAdvColumnGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString hint = SumHint(indexAt(help->pos()));
        if (!hint.isEmpty()) {
            QToolTip::showText(help->globalPos(), hint, viewport());
            return true;
        }
    }
    return QTableView::viewportEvent(event);
}

// ---------------------------------------------------------------- export and print

QString TAdvColumnGrid::ExportFilter()
{
    return QStringLiteral("Текст в колонку (*.txt);;Текст с разделителями  (*.csv);;HTML  (*.htm);;"
                          "MS Excel  (*.xlsx);;Документ ODF (*.odt)");
}

bool TAdvColumnGrid::Export(const QString& fileName, int filterIndex, QString* error) const
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (filterIndex > 5) {
        if (OnSpecialExport)
            OnSpecialExport(filterIndex - 5, fileName);
        return true;
    }
    const std::vector<int> cols = visibleColumns();
    const int rows = model_.rowCount();

    if (filterIndex == 4) {
        lxw_workbook* book = workbook_new(QFile::encodeName(fileName).constData());
        if (!book)
            return fail(QStringLiteral("Не удалось создать файл %1").arg(fileName));
        lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        for (std::size_t c = 0; c < cols.size(); ++c) {
            const QByteArray caption = model_.Column(cols[c]).Caption.toUtf8();
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), caption.constData(), bold);
            worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 std::max(6.0, model_.Column(cols[c]).Width / 7.0), nullptr);
        }
        for (int r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const QString text = exportCell(cols[c], r);
                const auto row = static_cast<lxw_row_t>(r + 1);
                const auto col = static_cast<lxw_col_t>(c);
                bool ok = false;
                const double v = term::TolerantFloat(withoutGroupSeparators(text), 0);
                ok = isNumeric(model_.Column(cols[c])) && !text.trimmed().isEmpty() &&
                     term::TolerantFloat(withoutGroupSeparators(text), 1) == v;
                if (ok)
                    worksheet_write_number(sheet, row, col, v, nullptr);
                else if (!text.isEmpty())
                    worksheet_write_string(sheet, row, col, text.toUtf8().constData(), nullptr);
            }
        }
        const lxw_error rc = workbook_close(book);
        return rc == LXW_NO_ERROR ? true : fail(QString::fromUtf8(lxw_strerror(rc)));
    }

    if (filterIndex == 5) {
        QTextDocument doc;
        QString html = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\"><tr>");
        for (int c : cols)
            html += QStringLiteral("<th>%1</th>").arg(model_.Column(c).Caption.toHtmlEscaped());
        html += QStringLiteral("</tr>");
        for (int r = 0; r < rows; ++r) {
            html += QStringLiteral("<tr>");
            for (int c : cols)
                html += QStringLiteral("<td>%1</td>").arg(exportCell(c, r).toHtmlEscaped());
            html += QStringLiteral("</tr>");
        }
        doc.setHtml(html + QStringLiteral("</table>"));
        QTextDocumentWriter writer(fileName, "ODF");
        return writer.write(&doc) ? true : fail(writer.device() ? writer.device()->errorString() : QString());
    }

    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return fail(f.errorString());
    QTextStream out(&f);
    out.setEncoding(QStringConverter::Utf8);
    if (filterIndex == 1) {
        // Text in columns: every column as wide as its longest text.
        std::vector<int> width(cols.size(), 0);
        for (std::size_t c = 0; c < cols.size(); ++c) {
            width[c] = int(model_.Column(cols[c]).Caption.size());
            for (int r = 0; r < rows; ++r)
                width[c] = std::max(width[c], int(exportCell(cols[c], r).size()));
        }
        auto line = [&](auto cellOf) {
            QStringList parts;
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const QString s = cellOf(c);
                parts << (isNumeric(model_.Column(cols[c])) ? s.rightJustified(width[c]) : s.leftJustified(width[c]));
            }
            out << parts.join(QLatin1Char(' ')) << '\n';
        };
        line([&](std::size_t c) { return model_.Column(cols[c]).Caption; });
        for (int r = 0; r < rows; ++r)
            line([&](std::size_t c) { return exportCell(cols[c], r); });
    } else if (filterIndex == 2) {
        // Where the decimal separator is a comma, fields are separated by semicolons.
        const QChar sep = term::TFormatSettings::Current().DecimalSeparator == QLatin1Char(',') ? QLatin1Char(';')
                                                                                               : QLatin1Char(',');
        QStringList head;
        for (int c : cols)
            head << csvField(model_.Column(c).Caption, sep);
        out << head.join(sep) << '\n';
        for (int r = 0; r < rows; ++r) {
            QStringList cells;
            for (int c : cols)
                cells << csvField(exportCell(c, r), sep);
            out << cells.join(sep) << '\n';
        }
    } else if (filterIndex == 3) {
        out << "<html><head><meta charset=\"utf-8\"></head><body><table border=\"1\" cellspacing=\"0\"><tr>";
        for (int c : cols)
            out << "<th>" << model_.Column(c).Caption.toHtmlEscaped() << "</th>";
        out << "</tr>\n";
        for (int r = 0; r < rows; ++r) {
            out << "<tr>";
            for (int c : cols)
                out << (isNumeric(model_.Column(c)) ? "<td align=\"right\">" : "<td>") << exportCell(c, r).toHtmlEscaped()
                    << "</td>";
            out << "</tr>\n";
        }
        out << "</table></body></html>\n";
    } else {
        return fail(QStringLiteral("Неизвестный формат"));
    }
    out.flush();
    return f.error() == QFile::NoError ? true : fail(f.errorString());
}

void TAdvColumnGrid::Print(QPrinter& printer, const QString& caption) const
{
    const QString title = caption.left(50);
    printer.setDocName(title.isEmpty() ? QStringLiteral("Korvel-Tessan") : title);
    QString html = QStringLiteral("<h3>%1</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"5\"><tr>")
                       .arg(title.toHtmlEscaped());
    const std::vector<int> cols = visibleColumns();
    for (int c : cols)
        html += QStringLiteral("<th>%1</th>").arg(model_.Column(c).Caption.toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (int r = 0; r < model_.rowCount(); ++r) {
        html += QStringLiteral("<tr>");
        for (int c : cols)
            html += QStringLiteral("<td>%1</td>").arg(model_.Cell(c, r).toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    QTextDocument doc;
    doc.setHtml(html + QStringLiteral("</table>"));
    doc.print(&printer);  // page numbers at the bottom centre
}

// ---------------------------------------------------------------- menu and chooser

void MoveChoice(std::vector<TColumnChoice>& list, int index, int where, int& selected)
{
    selected = index;
    if (index < 0 || index >= int(list.size()))
        return;
    int to = index;
    switch (where) {
    case 0: to = 0; break;
    case 1: to = std::max(0, index - 1); break;
    case 2: to = std::min(int(list.size()) - 1, index + 1); break;
    default: to = int(list.size()) - 1; break;
    }
    if (where == 1 || where == 2) {
        std::swap(list[static_cast<std::size_t>(index)], list[static_cast<std::size_t>(to)]);
    } else {
        TColumnChoice item = list[static_cast<std::size_t>(index)];
        list.erase(list.begin() + index);
        list.insert(list.begin() + to, item);
    }
    selected = to;
}

void EnsureOneChecked(std::vector<TColumnChoice>& list)
{
    if (!list.empty() && std::none_of(list.begin(), list.end(), [](const TColumnChoice& c) { return c.Visible; }))
        list.front().Visible = true;
}

void TAdvColumnGrid::ChooseColumns()
{
    std::vector<TColumnChoice> list;
    for (const TGridColumn& c : model_.Columns())
        if (c.Id >= 0 && !c.Fixed)
            list.push_back({c.Id, c.Caption, !c.Hidden});

    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Упорядочить колонки"));
    dlg.setMinimumSize(240, 276);
    auto* lw = new QListWidget;
    auto fill = [&](int selected) {
        lw->clear();
        for (const TColumnChoice& c : list) {
            auto* item = new QListWidgetItem(c.Caption, lw);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(c.Visible ? Qt::Checked : Qt::Unchecked);
        }
        lw->setCurrentRow(selected);
    };
    auto harvest = [&] {
        for (int i = 0; i < lw->count(); ++i)
            list[static_cast<std::size_t>(i)].Visible = lw->item(i)->checkState() == Qt::Checked;
    };
    fill(0);
    auto* buttons = new QVBoxLayout;
    const char* const names[] = {"Сделать первой", "Поменять местами с верхней", "Поменять местами с нижней",
                                 "Сделать последней"};
    for (int where = 0; where < 4; ++where) {
        auto* b = new QPushButton(QString::fromUtf8(names[where]));
        QObject::connect(b, &QPushButton::clicked, &dlg, [&, where] {
            harvest();
            int selected = 0;
            MoveChoice(list, lw->currentRow(), where, selected);
            fill(selected);
        });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Показать\\Скрыть колонки")));
    left->addWidget(lw);
    row->addLayout(left, 1);
    row->addLayout(buttons);
    auto* top = new QVBoxLayout(&dlg);
    top->addLayout(row);
    top->addWidget(box);
    if (dlg.exec() != QDialog::Accepted)
        return;
    harvest();
    EnsureOneChecked(list);
    int firstFree = 0;
    while (firstFree < model_.columnCount() && model_.Column(firstFree).Fixed)
        ++firstFree;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int pos = ColumnById(list[i].Id);
        model_.MoveColumn(pos, firstFree + int(i));
        model_.Column(firstFree + int(i)).Hidden = !list[i].Visible;
    }
    applyHidden();
}

void TAdvColumnGrid::AppendStandardMenu(QMenu* menu)
{
    if (!menu->isEmpty())
        menu->addSeparator();
    QMenu* settings = menu->addMenu(QStringLiteral("Настройки"));
    settings->addAction(QStringLiteral("Колонки"), this, &TAdvColumnGrid::ChooseColumns);
    settings->addAction(QStringLiteral("Шрифт таблицы"), this, [this] {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, model_.columnCount() ? model_.Column(0).Font : font(), this);
        if (!ok)
            return;
        for (int i = 0; i < model_.columnCount(); ++i)
            if (!model_.Column(i).Fixed)
                model_.Column(i).Font = f;
        AdjustRowHeight();
        viewport()->update();
    });
    settings->addAction(QStringLiteral("Шрифт заголовков"), this, [this] {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, headerFont_, this);
        if (!ok)
            return;
        headerFont_ = f;
        horizontalHeader()->setFont(f);
        AdjustRowHeight();
    });
    settings->addSeparator();
    settings->addAction(QStringLiteral("Восстановить по умолчанию"), this, &TAdvColumnGrid::RestoreDefault);
    menu->addSeparator();
    QAction* exportAction = menu->addAction(QStringLiteral("Экспорт в файл..."), this, [this] {
        QString selectedFilter;
        const QString filters = ExportFilter();
        QString name = QFileDialog::getSaveFileName(this, QString(), QString(), filters, &selectedFilter);
        if (name.isEmpty())
            return;
        const int index = int(filters.split(QStringLiteral(";;")).indexOf(selectedFilter)) + 1;
        static const char* const ext[] = {".txt", ".csv", ".htm", ".xlsx", ".odt"};
        if (index >= 1 && index <= 5 && !name.endsWith(QLatin1String(ext[index - 1]), Qt::CaseInsensitive))
            name += QLatin1String(ext[index - 1]);
        QString error;
        if (!Export(name, index, &error))
            QToolTip::showText(QCursor::pos(), error, this);
    });
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Ctrl+S works in the grid whether or not the menu is open: the export of the menu the
    // grid was last given (a window's own export, when it rewires this item).
    exportAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (exportShortcut_)
        removeAction(exportShortcut_);
    addAction(exportAction);
    exportShortcut_ = exportAction;
    menu->addAction(QStringLiteral("Печать"), this, [this] {
        QPrinter& printer = term::TerminalPrinter();  // the one chosen in "Выбор принтера..."
        QPrintDialog dlg(&printer, this);
        if (dlg.exec() == QDialog::Accepted)
            Print(printer, window()->windowTitle());
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Копировать все"), this, [this] { CopyToClipboard(false); });
    menu->addAction(QStringLiteral("Копировать выделенное"), this, [this] { CopyToClipboard(true); });
}

}  // namespace termgrid
