/*
 * Implements the table widget over its own model, tracking whether the column layout is the grid's
 * own or the user's. adjusting_, loaded_, userLayout_ and fitted_ together decide whether a resize
 * or move is kept as the user's and whether columns are still sized to their contents. A window
 * adds its design columns first and then calls Loaded, which snapshots the layout as the default
 * record that RestoreDefault and LoadColumns read back. A fill takes an answer either as shared
 * rows decoded per cell or as copied values in the model's buffer, then re-applies the header's
 * sort. Copy, the sum tooltip, export and print all read cells through the visible columns, and
 * the context menu wires these together with the column chooser.
 */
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
#include <cstring>

#include "CellText.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/WindowRecord.h"
#include "termshell/ShellHelpers.h"
#include "wire/DataQuery.h"

namespace termgrid {
namespace {

// Every saved column record opens with this mark; LoadColumns ignores a record that does not start
// with it, so such a record leaves the columns unchanged.
const char* const kRecordMark = "acg04";

// Packs the font's styles into four bits: bold 1, italic 2, underline 4, strike-out 8. A bold
// underlined font gives 5; applyStyleBits reads the same bits back.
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

// A font is written as three values: family, point size (9 when the font has no point size, as Qt
// reports -1 for a pixel-sized font), and its style bits passed through ReverseBits4. readFont
// passes the bits through ReverseBits4 again, so both ends must keep this order of values.
void writeFont(termcore::TRecordWriter& w, const QFont& f)
{
    w.WriteString(f.family());
    w.WriteInteger(f.pointSize() > 0 ? f.pointSize() : 9);
    w.WriteInteger(static_cast<std::int32_t>(termcore::ReverseBits4(styleBits(f))));
}

// Starts from `base`, so whatever the record does not set keeps base's value; a size outside
// 1..199 leaves base's size. A record that ends early throws from the reader, and LoadColumns
// stops there.
QFont readFont(termcore::TRecordReader& r, QFont base)
{
    base.setFamily(r.ReadString());
    const int size = r.ReadInteger();
    if (size > 0 && size < 200)
        base.setPointSize(size);
    applyStyleBits(base, termcore::ReverseBits4(static_cast<std::uint32_t>(r.ReadInteger())));
    return base;
}

// A field is quoted only when it holds the separator, a quote or a line break; quotes inside are
// doubled, so ab"c is written as "ab""c".
QString csvField(const QString& s, QChar sep)
{
    if (!s.contains(sep) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
        !s.contains(QLatin1Char('\r')))
        return s;
    QString q = s;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

}  // namespace

// ---------------------------------------------------------------- grid

TAdvColumnGrid::TAdvColumnGrid(QWidget* parent) : QTableView(parent)
{
    // The model is a member, so it lives exactly as long as the view that shows it.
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
    // Resizes and moves from the header go to columnResized and columnMoved, which decide whether
    // they count as the user's layout.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) { columnResized(logical, size); });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this,
            [this](int, int from, int to) { columnMoved(from, to); });
    // A reset, new rows or changed cells each queue a fit to contents; queueFit merges them into
    // one and does nothing once the layout is the user's.
    connect(&model_, &QAbstractItemModel::modelReset, this, &TAdvColumnGrid::queueFit);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &TAdvColumnGrid::queueFit);
    connect(&model_, &QAbstractItemModel::dataChanged, this, &TAdvColumnGrid::queueFit);
    // The grid's own menu until its window gives it one (AppendStandardMenu on the window's).
    defaultMenu_ = new QMenu(this);
    AppendStandardMenu(defaultMenu_);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The default menu opens at the click, mapped from viewport coordinates to the screen.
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
    // The width goes into the column, so SaveColumns writes it and applyHidden restores it;
    // setting userLayout_ stops queueFit from sizing columns from now on.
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
    // The sort indicator is read before the model moves, since the column it marks may shift.
    const int sorted = h->sortIndicatorSection();
    const Qt::SortOrder order = h->sortIndicatorOrder();
    model_.MoveColumn(fromVisual, toVisual);
    // The sorted column follows the move and the columns in between shift by one: moving 1 to 3
    // with column 2 sorted leaves the mark on 1; moving 3 to 1 with column 2 sorted puts it on 3;
    // the moved column itself takes its new place.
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
    // The view's hide flags belong to positions, so they are set again for the columns at their
    // new places.
    applyHidden();
    // A move before Loaded is the window setting itself up and does not count as the user's.
    if (loaded_)
        userLayout_ = true;
}

void TAdvColumnGrid::queueFit()
{
    // One fit runs on the next event-loop turn however many signals came meanwhile; fitQueued_ is
    // cleared before fitting, so a change during the fit queues another.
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
    // While adjusting_ is raised, columnResized does not take the grid's own widths for the
    // user's.
    ++adjusting_;
    for (int i = 0; i < model_.columnCount(); ++i) {
        if (isColumnHidden(i))
            continue;
        // The header's text with its sort mark, and the texts of up to a thousand rows, those on
        // screen first (the view's own measure).
        const int want = std::min(std::max(horizontalHeader()->sectionSizeHint(i), sizeHintForColumn(i)), 600);
        TGridColumn& c = model_.Column(i);
        // The first fit takes the measured width, later ones only widen: a column fitted at 120
        // that now measures 90 stays at 120, one that measures 150 becomes 150. Measured widths
        // are capped at 600.
        const int width = fitted_ ? std::max(c.Width, want) : want;
        // The view is set again even when the model's width already agrees, in case the view's
        // width differs from it.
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
    // LoadColumns sets userLayout_; clearing it and fitted_ afterwards lets the next turn measure
    // the restored design columns afresh.
    LoadColumns(default_);
    userLayout_ = false;
    fitted_ = false;
    queueFit();
}

int TAdvColumnGrid::AddDesignColumn(const QString& name, const QString& caption, int width, int sortStyle)
{
    TGridColumn c;
    // The id is the number of design columns already present (those with non-negative ids): the
    // first gets 0, the next 1, whatever hidden or field columns lie between them.
    c.Id = static_cast<int>(std::count_if(model_.Columns().begin(), model_.Columns().end(),
                                          [](const TGridColumn& x) { return x.Id >= 0; }));
    // Names are kept upper case, as AddFieldColumns keeps field names, and ColumnGridFill matches
    // them to the answer's field names exactly.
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
    // Hide flags and row height come first, then this state becomes default_, which RestoreDefault
    // loads back; resizes and moves count as the user's only once loaded_ is set.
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
    // The key column is returned only when no ordinary column has the id; -1 when neither has it.
    return key;
}

// Only key columns match, so IntCell and SetIntCell never touch an ordinary column sharing the id.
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
    // The key column of id n has id ~n: 0 becomes -1 and 5 becomes -6, which puts keys in the
    // negative range. A missing column or a cell that does not read as an integer gives 0.
    const int pos = keyColumn(~id);
    if (pos < 0)
        return 0;
    bool ok = false;
    const int v = model_.Cell(pos, row).trimmed().toInt(&ok);
    return ok ? v : 0;
}

void TAdvColumnGrid::SetIntCell(int id, int row, int number)
{
    // The first SetIntCell for an id adds a hidden column at the end and marks it Key; later calls
    // reuse it.
    if (keyColumn(~id) < 0) {
        AddHiddenColumn(~id);
        model_.Column(model_.columnCount() - 1).Key = true;
    }
    // keyColumn is asked again because the column may just have been added.
    model_.SetCell(keyColumn(~id), row, QString::number(number));
}

void TAdvColumnGrid::AddFieldColumns(const session::TAnswerRows& rows)
{
    // The next free id from -100 down; key columns' ids are skipped too, so that no two
    // columns ever share one.
    int next = -100;
    // With the columns in the order they stand, next ends one below each id met at or below it:
    // ids -100 then -101 give -102.
    for (const TGridColumn& c : model_.Columns())
        if (c.Id <= next)
            next = c.Id - 1;
    for (const QString& field : rows.FieldNames()) {
        const QString name = field.toUpper();
        const auto& cols = model_.Columns();
        // A field that a column already shows, matched by upper-case name, gets no column of its
        // own.
        if (std::any_of(cols.begin(), cols.end(), [&](const TGridColumn& c) { return c.Name == name; }))
            continue;
        TGridColumn c;
        c.Id = next--;
        c.Name = name;
        c.Caption = name;
        // Field columns start hidden and have negative ids, so SaveColumns leaves them out,
        // applyHidden keeps them hidden and ChooseColumns does not list them.
        c.Hidden = true;
        c.Font = font();
        setColumnHidden(model_.AddColumn(c), true);
    }
}

// ---------------------------------------------------------------- column settings record

QByteArray TAdvColumnGrid::SaveColumns() const
{
    termcore::TRecordWriter w;
    w.WriteString(QString::fromLatin1(kRecordMark));
    const auto& cols = model_.Columns();
    // The saved data font is that of the first non-Fixed column, or the grid's font when every
    // column is Fixed or there are none.
    auto firstData = std::find_if(cols.begin(), cols.end(), [](const TGridColumn& c) { return !c.Fixed; });
    writeFont(w, firstData != cols.end() ? firstData->Font : font());
    writeFont(w, headerFont_);
    // Only design columns are counted and written, each as id, width and hidden flag in display
    // order; LoadColumns takes that order back as the column order.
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
    termcore::TRecordReader r(record);
    try {
        // An empty record or one with another mark returns before anything changes, hide flags and
        // row height included.
        if (r.AtEnd() || r.ReadString() != QLatin1String(kRecordMark))
            return;
        userLayout_ = true;  // the saved widths are kept as they were
        const QFont dataFont = readFont(r, font());
        headerFont_ = readFont(r, headerFont_);
        horizontalHeader()->setFont(headerFont_);
        // The saved data font goes to every non-Fixed column; Fixed columns keep their own.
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
            // Entries are applied in record order, each moving its column to position i (at most
            // the last position), so the saved order is rebuilt from the front.
            const int to = std::min(i, model_.columnCount() - 1);
            model_.MoveColumn(pos, to);
            // Saved widths are clamped to 0..5000.
            model_.Column(to).Width = std::clamp(width, 0, 5000);
            model_.Column(to).Hidden = hidden;
        }
    } catch (const termcore::EWindowRecordError&) {
        // What was read so far stays applied.
    }
    // Also reached after a failed read, so whatever was applied is shown.
    applyHidden();
    AdjustRowHeight();
}

void TAdvColumnGrid::SaveColumnsTo(termcore::TRecordWriter& w) const
{
    // The column record is written as one binary value inside the window's record.
    w.WriteBinary(SaveColumns());
}

void TAdvColumnGrid::LoadColumnsFrom(termcore::TRecordReader& r)
{
    try {
        // A failure of ReadBinary itself is swallowed here; failures inside the column record are
        // swallowed by LoadColumns.
        LoadColumns(r.ReadBinary());
    } catch (const termcore::EWindowRecordError&) {
        // A window's other settings are read on regardless.
    }
}

void TAdvColumnGrid::applyHidden()
{
    ++adjusting_;
    // Done lowers adjusting_ again on every way out, an exception from the view included.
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
        // When no design column would be shown, column 0 stays visible, provided it is a design
        // column; with every design column Hidden and one at position 0, that one is shown.
        const bool hide = (c.Hidden || c.Id < 0) && !(visible == 0 && c.Id >= 0 && i == 0);
        setColumnHidden(i, hide);
        // Shown columns take the model's width, so a loaded or default width reaches the view
        // here.
        if (!hide)
            setColumnWidth(i, c.Width);
    }
}

void TAdvColumnGrid::AdjustRowHeight()
{
    // Rows are as tall as the taller of column 0's font and the header font, plus padding: a
    // 13-pixel font gives 18-pixel rows, a 16-pixel one 19.
    const QFont dataFont = model_.columnCount() ? model_.Column(0).Font : font();
    const int h = std::max(QFontMetrics(dataFont).height(), QFontMetrics(headerFont_).height());
    verticalHeader()->setDefaultSectionSize(h > 15 ? 3 + h : 5 + h);
}


namespace {

// The answer's rows as they lie in its shared bytes, each field decoded as Text() and Number()
// read it; false when the rows are not held in shared bytes.
bool sharedRowsOf(const session::TAnswerRows& rows, TSharedRows& out)
{
    std::vector<session::TAnswerRows::TSpan> spans;
    if (!rows.SharedRows(out.Bytes, spans))
        return false;
    out.Rows.resize(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i)
        out.Rows[i] = {spans[i].At, spans[i].Length};
    out.Fields.clear();
    for (int i = 0; i < rows.FieldCount(); ++i) {
        const session::TResponseDataField& field = *rows.Field(i);
        TColumnGridModel::CellSource source;
        source.Position = field.FieldIndex;
        // The field is captured by value, so the decoder still works after the answer that
        // described it is gone.
        source.Decode = [field](QByteArrayView cell) {
            return session::TMetadataParser::CellText(field, std::string_view(cell.data(), std::size_t(cell.size())));
        };
        // Only integer and float fields get a Number reader; for any other column the model reads
        // the number from the shown text.
        const session::TValueKind kind = session::valueKind(field.FieldDataType);
        if (kind == session::TValueKind::Integer || kind == session::TValueKind::Float)
            source.Number = [field](QByteArrayView cell) {
                return session::TMetadataParser::CellNumber(field, std::string_view(cell.data(), std::size_t(cell.size())));
            };
        out.Fields.push_back(std::move(source));
    }
    return true;
}

// Appends to `out` the values of one answer row that the grid's columns show (for every entry
// of `fields` the field at that index of the description; -1: an empty value), each closed by
// NUL: text fields straight from the packet (the whole row when the columns are the answer's
// fields in order), numbers and dates as Text() shows them.
void appendRow(const session::TAnswerRows& rows, int row, const std::vector<int>& fields, QByteArray& out)
{
    const std::string_view text = rows.RowView(row);
    // Packet positions of the columns' fields, when every one of them is text as it stands.
    thread_local std::vector<int> positions;
    positions.clear();
    bool plain = std::memchr(text.data(), 0x03, text.size()) == nullptr;  // no escaped bytes
    for (const int f : fields) {
        const session::TResponseDataField* d = f >= 0 ? rows.Field(f) : nullptr;
        // A single non-text field sends the whole row through Text(), so numbers and dates appear
        // as the parser formats them.
        if (d && session::valueKind(d->FieldDataType) != session::TValueKind::Text)
            plain = false;
        positions.push_back(d ? d->FieldIndex : -1);
    }
    if (plain) {
        AppendRowValues(text, positions, out);
        return;
    }
    for (const int f : fields) {
        if (const session::TResponseDataField* d = f >= 0 ? rows.Field(f) : nullptr)
            out.append(rows.Text(d->FieldName, row).toUtf8().replace('\0', ' '));
        out.append('\0');
    }
}

}  // namespace

void TAdvColumnGrid::ColumnGridFill(const session::TAnswerRows& rows, const std::function<void(int, int)>& rowCallback)
{
    try {
        // Restore puts the cursor back on every way out: the early return, the normal end and an
        // exception.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct Restore {
            ~Restore() { QApplication::restoreOverrideCursor(); }
        } restore;
        // An answer without a description leaves one empty row.
        if (!rows.Described()) {
            model_.SetRows({}, std::vector<TColumnGridModel::Span>(1));
            return;
        }
        // Which field each column shows, by its position among the answer's fields.
        const QStringList names = rows.FieldNames();
        // -1 stays for columns without a Name and for names the answer lacks (indexOf gives -1);
        // such columns fill empty.
        std::vector<int> fieldOf(static_cast<std::size_t>(model_.columnCount()), -1);
        for (int c = 0; c < model_.columnCount(); ++c)
            if (!model_.Column(c).Name.isEmpty())
                fieldOf[static_cast<std::size_t>(c)] = int(names.indexOf(model_.Column(c).Name));
        TSharedRows shared;
        // Shared rows are used when the answer holds them in shared bytes; otherwise each row's
        // values are copied into the model's buffer.
        if (sharedRowsOf(rows, shared)) {
            fillFromShared(std::move(shared), fieldOf);
        } else {
            fillByRows(rows, fieldOf);
        }
        // The callback runs with equal answer and grid rows, before the resort, so it sees rows in
        // the answer's order.
        if (rowCallback)
            for (int i = 0, n = rows.Rows(); i < n; ++i)
                rowCallback(i, i);
        // The sort the header shows is applied again to the new rows.
        resortByHeader();
    } catch (const std::exception& e) {
        if (OnLog)
            OnLog(1, QStringLiteral("EXCEPTION ColumnGridFill grid=%1 msg=%2").arg(objectName(), QString::fromUtf8(e.what())));
    }
}

void TAdvColumnGrid::resortByHeader()
{
    // The constructor sets the section to -1, which means unsorted; then nothing is sorted.
    const int sortColumn = horizontalHeader()->sortIndicatorSection();
    if (sortColumn >= 0 && sortColumn < model_.columnCount())
        model_.sort(sortColumn, horizontalHeader()->sortIndicatorOrder());
}

void TAdvColumnGrid::fillFromShared(TSharedRows shared, const std::vector<int>& fieldOf)
{
    // Default sources have Position -1, so a column whose field the answer lacks shows empty
    // cells.
    std::vector<TColumnGridModel::CellSource> sources(fieldOf.size());
    for (std::size_t c = 0; c < fieldOf.size(); ++c)
        if (fieldOf[c] >= 0 && std::size_t(fieldOf[c]) < shared.Fields.size())
            sources[c] = shared.Fields[std::size_t(fieldOf[c])];
    if (shared.Rows.empty())
        shared.Rows.push_back({});  // an empty answer shows one empty row
    model_.SetAnswerRows(std::move(shared.Bytes), std::move(shared.Rows), std::move(sources));
}

void TAdvColumnGrid::fillByRows(const session::TAnswerRows& rows, const std::vector<int>& fieldOf)
{
    const int n = rows.Rows();
    // The previous buffer's memory is taken back and written over by the new rows.
    QByteArray data = model_.TakeBuffer();
    // At least one span, so an empty answer leaves one empty row.
    std::vector<TColumnGridModel::Span> spans(static_cast<std::size_t>(std::max(1, n)));
    for (int i = 0; i < n; ++i) {
        const qsizetype at = data.size();
        appendRow(rows, i, fieldOf, data);
        spans[static_cast<std::size_t>(i)] = {at, data.size() - at};
        // After the first row the buffer is reserved for all of them from that row's size: a
        // 50-byte first row of 1000 rows reserves 60064 bytes.
        if (i == 0)
            data.reserve(qsizetype(double(data.size()) * n * 1.2) + 64);  // one allocation for the answer
    }
    model_.SetRows(std::move(data), std::move(spans));
}

void TAdvColumnGrid::ColumnGridFillFormatted(const session::TAnswerRows& rows, bool sort,
                                             const std::function<void(int, int)>& rowCallback)
{
    try {
        // The grid is set to one row before the description check, so an undescribed answer leaves
        // it with one row.
        model_.SetRowCount(1);
        if (!rows.Described())
            return;
        const int n = rows.Rows();
        // At least one row, even for an answer with none.
        model_.SetRowCount(std::max(1, n));
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < model_.columnCount(); ++c) {
                const TGridColumn& col = model_.Column(c);
                if (col.Name.isEmpty())
                    continue;
                // Without a FloatFormat a cell takes the answer's Text; with one, the field is
                // read as a number (0 when absent) and formatted through the picture.
                if (col.FloatFormat.isEmpty()) {
                    model_.SetCell(c, i, rows.Text(col.Name, i));
                    continue;
                }
                QString text;
                try {
                    text = termcore::FormatFloat(col.FloatFormat, rows.Number(col.Name, i, 0));
                } catch (const std::exception&) {
                    // a picture that cannot format the value leaves the cell empty
                }
                model_.SetCell(c, i, text);
            }
            if (rowCallback)
                rowCallback(i, i);
        }
        // Unlike ColumnGridFill, the header's sort is applied again only when asked.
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
    // Hidden columns, and any with a negative width, are left out of copies, exports and
    // printouts.
    for (int i = 0; i < model_.columnCount(); ++i)
        if (!isColumnHidden(i) && model_.Column(i).Width >= 0)
            v.push_back(i);
    return v;
}

QString TAdvColumnGrid::exportCell(int column, int row) const
{
    const QString text = model_.Cell(column, row);
    // Financial cells lose their group separators, so copied and exported numbers read as plain
    // numbers.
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
        // The copy covers the rectangle spanning every selected cell, visible columns only; cells
        // are joined by tabs and each row ends in CR LF. With selectedOnly and nothing selected
        // the text is empty.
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
    // A hint needs at least two selected cells, and the cursor must be over one of them.
    if (sel.size() < 2 || !sel.contains(under))
        return {};
    const int column = sel.first().column();
    // Every selected cell must lie in one column, and that column must be numeric.
    if (std::any_of(sel.begin(), sel.end(), [&](const QModelIndex& i) { return i.column() != column; }))
        return {};
    if (!isNumeric(model_.Column(column)))
        return {};
    double sum = 0;
    for (const QModelIndex& i : sel)
        sum += termcore::TolerantFloat(withoutGroupSeparators(model_.Cell(column, i.row())), 0);
    return termcore::FormatText(QStringLiteral("Сумма= %.2n"), {sum});
}

bool TAdvColumnGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString hint = SumHint(indexAt(help->pos()));
        // When no hint applies, the event goes on to the view, which shows its ordinary tooltip.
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
    // The order of these filters is the export index: the menu passes a filter's position plus one
    // to Export, so they must stay in the order Export numbers its formats.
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
    // Indexes above 5 go to OnSpecialExport counted from 1 (6 becomes 1); true is returned whether
    // or not a handler is set.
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
        // Row 0 holds the captions in bold; a column's width in characters is its pixel width over
        // 7, at least 6, so 140 pixels gives 20.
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
                // A cell is written as a number when reading it with defaults 0 and 1 gives the
                // same value, since text that does not read as a number yields the default and so
                // differs; only non-empty cells of numeric columns qualify. Empty cells are not
                // written.
                const double v = termcore::TolerantFloat(withoutGroupSeparators(text), 0);
                ok = isNumeric(model_.Column(cols[c])) && !text.trimmed().isEmpty() &&
                     termcore::TolerantFloat(withoutGroupSeparators(text), 1) == v;
                if (ok)
                    worksheet_write_number(sheet, row, col, v, nullptr);
                else if (!text.isEmpty())
                    worksheet_write_string(sheet, row, col, text.toUtf8().constData(), nullptr);
            }
        }
        // workbook_close writes the file; its error code becomes the message.
        const lxw_error rc = workbook_close(book);
        return rc == LXW_NO_ERROR ? true : fail(QString::fromUtf8(lxw_strerror(rc)));
    }

    if (filterIndex == 5) {
        // The ODF document is built from an HTML table of the same cells and written by
        // QTextDocumentWriter.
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
    // Text mode writes each '\n' as the platform's line ending.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return fail(f.errorString());
    QTextStream out(&f);
    out.setEncoding(QStringConverter::Utf8);
    // Widths are counted in characters, captions included; numeric columns are right-justified,
    // the rest left-justified, and cells are joined by one space.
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
        const QChar sep = termcore::TFormatSettings::Current().DecimalSeparator == QLatin1Char(',') ? QLatin1Char(';')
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
        // The HTML declares UTF-8, matching the stream's encoding, and right-aligns numeric cells.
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
        // Any index below 1 ends here with an error.
        return fail(QStringLiteral("Неизвестный формат"));
    }
    out.flush();
    return f.error() == QFile::NoError ? true : fail(f.errorString());
}

void TAdvColumnGrid::Print(QPrinter& printer, const QString& caption) const
{
    // The caption is cut to 50 characters; an empty one gives the document a fixed name.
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
    // selected is set to index first, so an index outside the list returns with selected equal to
    // it and the list untouched.
    selected = index;
    if (index < 0 || index >= int(list.size()))
        return;
    int to = index;
    // Any `where` other than 0, 1 or 2 moves the line to the bottom.
    switch (where) {
    case 0: to = 0; break;
    case 1: to = std::max(0, index - 1); break;
    case 2: to = std::min(int(list.size()) - 1, index + 1); break;
    default: to = int(list.size()) - 1; break;
    }
    // Up and down swap neighbours; top and bottom take the line out and insert it again, shifting
    // the rest: A B C D with C moved to the top gives C A B D and selected 0. At either end, up or
    // down swaps a line with itself.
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
    // An empty list is left as it is.
    if (!list.empty() && std::none_of(list.begin(), list.end(), [](const TColumnChoice& c) { return c.Visible; }))
        list.front().Visible = true;
}

void TAdvColumnGrid::ChooseColumns()
{
    std::vector<TColumnChoice> list;
    // Only design columns that are not Fixed are offered.
    for (const TGridColumn& c : model_.Columns())
        if (c.Id >= 0 && !c.Fixed)
            list.push_back({c.Id, c.Caption, !c.Hidden});

    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Упорядочить колонки"));
    dlg.setMinimumSize(240, 276);
    auto* lw = new QListWidget;
    // fill rebuilds the widget from `list`, so check states must be harvested into `list` before
    // each rebuild.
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
        // Each button harvests the checks, moves the current line and rebuilds the list with the
        // moved line selected.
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
    // Cancel leaves the columns as they were.
    if (dlg.exec() != QDialog::Accepted)
        return;
    harvest();
    EnsureOneChecked(list);
    // The chosen columns are placed in list order right after the leading Fixed columns, each
    // Hidden as its line was unchecked.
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
    // A separator divides these items from what the window has already put in the menu.
    if (!menu->isEmpty())
        menu->addSeparator();
    QMenu* settings = menu->addMenu(QStringLiteral("Настройки"));
    settings->addAction(QStringLiteral("Колонки"), this, &TAdvColumnGrid::ChooseColumns);
    settings->addAction(QStringLiteral("Шрифт таблицы"), this, [this] {
        bool ok = false;
        // The dialog starts from column 0's font; the choice goes to every non-Fixed column and
        // the row height follows.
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
        // The chosen filter's position plus one is the index; a filter not found gives 0, which
        // Export rejects with an error.
        const int index = int(filters.split(QStringLiteral(";;")).indexOf(selectedFilter)) + 1;
        static const char* const ext[] = {".txt", ".csv", ".htm", ".xlsx", ".odt"};
        // The format's extension is appended when the name lacks it, compared without case.
        if (index >= 1 && index <= 5 && !name.endsWith(QLatin1String(ext[index - 1]), Qt::CaseInsensitive))
            name += QLatin1String(ext[index - 1]);
        QString error;
        // A failed export shows its error as a tooltip at the cursor.
        if (!Export(name, index, &error))
            QToolTip::showText(QCursor::pos(), error, this);
    });
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Ctrl+S works in the grid whether or not the menu is open: the export of the menu the
    // grid was last given (a window's own export, when it rewires this item).
    exportAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The grid keeps only the latest menu's export action, so Ctrl+S runs the export of the menu
    // appended to last; the QPointer turns null when that action is deleted.
    if (exportShortcut_)
        removeAction(exportShortcut_);
    addAction(exportAction);
    exportShortcut_ = exportAction;
    menu->addAction(QStringLiteral("Печать"), this, [this] {
        QPrinter& printer = termshell::TerminalPrinter();  // the one chosen in "Выбор принтера..."
        QPrintDialog dlg(&printer, this);
        if (dlg.exec() == QDialog::Accepted)
            Print(printer, window()->windowTitle());
    });
    menu->addSeparator();
    // Copy all takes every row; copy selected takes the selection's rectangle, as CopyText
    // describes.
    menu->addAction(QStringLiteral("Копировать все"), this, [this] { CopyToClipboard(false); });
    menu->addAction(QStringLiteral("Копировать выделенное"), this, [this] { CopyToClipboard(true); });
}

}  // namespace termgrid
