// The terminal's readers of server answers and pushes, each fed a run of answers (see
// AnswerText.h): the order book (SQLst) and its statistics (SQLsrez), the pushed change
// batches (IzmIFD) and the declaration-change answers, and the orders list (SpisokIFD 1210)
// with the commands that read its rows. Never crash. The book keeps both ladders in price
// order, finds every level by its key, and an answer it refuses leaves it as it was; the
// statistics likewise; the orders list keeps one row per key column and one empty row when
// empty.
//
// Byte 0 chooses the reader (low 3 bits) and its settings (the rest).
#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AnswerText.h"
#include "Sanitizers.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termdata/ChangeDispatch.h"
#include "termgrid/ColumnGridModel.h"
#include "termmarket/StakanModel.h"
#include "termorders/OrderList.h"

namespace {

// Aborting turns a broken invariant into a crash that the fuzzer records together with its input.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Discards every Qt log message, so warnings raised by malformed answers do not flood the fuzzer's
// output.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Each static is initialised once per process, so the application object and message handler are
// set up on the first input only. setenv with overwrite 0 keeps a TZ that is already set.
void ensureApp()
{
    // The system's time zone, read once: while TZ is unset, glibc looks at /etc/localtime
    // again on every local time conversion.
    static const bool zone = ::setenv("TZ", ":/etc/localtime", 0) == 0;
    static int argc = 1;
    static char name[] = "fuzz_answers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    (void)zone;
    (void)previous;
}

// Decodes the bytes as UTF-8. Qt replaces invalid sequences instead of failing.
QString text(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// The rows as a session hands them to the readers.
session::TAnswerRows sessionRows(const wire::TDataQuery& q)
{
    return session::TAnswerRows::OfPacket(q);
}

// ---------------------------------------------------------------- order book

QString ladders(const termmarket::TStakanBook& book)
{
    // Serialises every level of both sides, with the numbers at 17 significant digits. Any change
    // to a price or quantity therefore changes the string, and a refused answer can be checked by
    // comparing two snapshots.
    QString out;
    for (auto side : {termmarket::bsBuy, termmarket::bsSell})
        for (int i = 0; i < book.Count(side); ++i) {
            const auto& l = book.Level(side, i);
            out += l.Key + u'|' + l.PriceText + u'|' + l.QuantityText + u'|' + l.ExtraText + u'|'
                   + QString::number(l.Price, 'g', 17) + u'|' + QString::number(l.Quantity, 'g', 17) + u'\n';
        }
    return out;
}

// The settings bits pick the book's formats. Bit 0 turns on comma grouping, bits 1 to 3 give 0 to
// 7 decimals, and bit 4 chooses trading system 1 over 2. For example, settings 0x13 gives comma
// grouping, (0x13 >> 1) % 8 = 1 decimal, and system 1.
void book(std::uint8_t settings, const std::vector<std::unique_ptr<wire::TDataQuery>>& answers)
{
    using namespace termmarket;
    TStakanBook b;
    TBookFormats f;
    f.Grouping = settings & 1 ? QStringLiteral(",") : QString();
    f.Decimals = (settings >> 1) % 8;
    b.SetFormats(f);
    b.SetTradingSystem(settings & 0x10 ? 1 : 2);
    TStakanStatistics stats;
    for (const auto& q : answers) {
        // Taking a snapshot before Apply lets a refused answer be checked. It must leave the
        // ladders and the generation untouched and carry an error text.
        const QString before = ladders(b);
        const std::uint64_t generation = b.Generation();
        const TBookApplyResult r = b.Apply(session::TAnswerRows::OfPacket(*q));
        if (!r.Ok) {
            check(ladders(b) == before && b.Generation() == generation && !r.Error.isEmpty());
        } else {
            // After an accepted answer, every level must be found by its own key. Buy prices must
            // never rise down the ladder, and sell prices must never fall.
            for (auto side : {bsBuy, bsSell}) {
                for (int i = 0; i < b.Count(side); ++i) {
                    const TObjQuoteRow& l = b.Level(side, i);
                    check(b.FindKey(side, l.Key) != nullptr);
                    if (i > 0) {
                        const double prev = b.Level(side, i - 1).Price;
                        check(side == bsBuy ? prev >= l.Price : prev <= l.Price);
                    }
                    // Hints are built for the first eight levels only, which keeps the work per
                    // answer bounded. They are called only to catch crashes.
                    if (i < 8)
                        b.HintText(side, i);
                }
            }
        }
        // The statistics read the same answer on their own. Only a refused answer is checked, by
        // comparing every field's text with the snapshot taken before it.
        std::array<QString, TStakanStatistics::kFields> texts;
        for (int k = 0; k < TStakanStatistics::kFields; ++k)
            texts[std::size_t(k)] = stats.Text(TStakanStatistics::Field(k));
        QString error;
        if (!stats.Apply(session::TAnswerRows::OfPacket(*q), &error)) {
            for (int k = 0; k < TStakanStatistics::kFields; ++k)
                check(texts[std::size_t(k)] == stats.Text(TStakanStatistics::Field(k)));
        }
        // The colour getters are called only to catch crashes. Their results are not checked.
        stats.BidColor();
        stats.LastFontColor();
    }
}

// ---------------------------------------------------------------- orders list and changes

struct Questions : termcore::IQuestionBox {
    // Every question is answered Yes, so each confirmation path goes on into the code behind it.
    int Ask(const QString&, termcore::TMsgType, int, int) override { return termcore::mrYes; }
};

// Records Start and Stop without scheduling anything. changes() fires the timeout by hand once
// every answer has been handled.
struct ManualTimer : termdata::IDispatchTimer {
    bool active = false;
    void Start(int) override { active = true; }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
};

struct Sound : termdata::ISoundPlayer {
    void PlayAsync(const QString&) override {}
};

// Every callback does nothing or gives a fixed answer. FormatPrice still converts the dot text and
// formats it with ",0.0000", so price formatting is exercised under the chosen locale.
termorders::TOrderCommandServices services(Questions& questions)
{
    termorders::TOrderCommandServices s;
    s.SendList = [](const QString&, const QString&) {};
    s.SendCommand = [](const QString&) {};
    s.Questions = &questions;
    s.TradingOpen = [] { return true; };
    s.ConfirmDelOrder = s.ConfirmEditOrder = s.ConfirmDelGroupOrder = s.ConfirmEditGroupOrder = [] { return true; };
    s.OpenOrder = [](const QString&, const QString&, std::int32_t, std::int32_t, int, std::int32_t, int) {};
    s.OpenForSecurity = [](const QString&, const QString&, std::int32_t, int) {};
    s.EditOrder = [](std::int32_t, const QString&, const QString&, std::int32_t, std::int32_t, int, int) {};
    s.GroupOrder = [](std::int32_t, const QString&, bool) {};
    s.EditGroup = [](int, const QString&, const QString&) {};
    s.StatusName = [](int code) { return QStringLiteral("статус %1").arg(code); };
    s.FormatPrice = [](std::int32_t, const QString& dot) {
        return termcore::FormatFloat(QStringLiteral(",0.0000"), termcore::DotToFloat(dot));
    };
    s.Log = [](const QString&, int) {};
    return s;
}

// An empty list still has one empty row, so fewer than one row is a failure. At most 64 rows are
// read. The order commands run on the first four rows only, and GroupOrder's flag alternates by
// row parity.
void readOrders(termorders::TOrderListCore& core, bool commands)
{
    const int rows = core.RowCount();
    check(rows >= 1);
    for (int r = 0; r < rows && r < 64; ++r) {
        core.Row(r);
        for (int k = 0; k < termorders::kShownColumns; ++k)
            core.DisplayText(k, r);
        core.Foreground(r);
        core.Background(termorders::ocStatus, r);
        core.FindOrder(core.Cell(termorders::ocNumber, r));
        if (commands && r < 4) {
            core.OrderByTemplate(r);
            core.EditOrder(r);
            core.CancelOrder(r);
            core.GroupCommandsEnabled(r);
            core.GroupOrder(r, r & 1);
            core.EditGroup(r);
            core.CancelGroup(r);
        }
    }
    core.SpecialExportLines([](std::int32_t id) { return QStringLiteral("SEC%1").arg(id); });
}

// Bit 3 of settings turns on the order commands. The same rows are also checked by the static
// CommandRefusal, which does not touch the list.
void orders(std::uint8_t settings, const std::vector<std::unique_ptr<wire::TDataQuery>>& answers)
{
    Questions questions;
    termgrid::TColumnGridModel model;
    termorders::TOrderListCore core(model, services(questions));
    for (const auto& q : answers) {
        const session::TAnswerRows rows = sessionRows(*q);
        core.ApplyAnswer(rows);
        termorders::TOrderListCore::CommandRefusal(rows);
        readOrders(core, settings & 8);
    }
}

// A declaration answer's command number starts at kDeclarationAdd plus (settings >> 3) % 10 and
// goes up by one for each answer. settings has five bits, so the offset is 0 to 3. For example,
// settings 0x1A gives 3.
void changes(std::uint8_t settings, bool declarations, const std::vector<std::unique_ptr<wire::TDataQuery>>& answers)
{
    using namespace termcore;
    using namespace termdata;
    TObjectList<TObjActiveOrder> active;
    TObjectList<TObjIRGroup> groups;
    TObjectList<TObjIRAccount> accounts;
    TObjectList<TObjIRRule> rules;
    TObjectList<TObjIRBum> bums;
    TOpenFrames frames;
    ManualTimer timer;
    Sound sound;
    Questions questions;
    termgrid::TColumnGridModel model;
    termorders::TOrderListCore list(model, services(questions));
    // The orders list is registered as an open frame, so dispatched changes can reach it.
    frames.Add(&list);

    TChangeTargets t;
    t.Log = [](const QString&, int) {};
    t.ActiveOrders = &active;
    t.IRGroups = &groups;
    t.IRAccounts = &accounts;
    t.IRRules = &rules;
    t.IRBums = &bums;
    t.Frames = &frames;
    t.Timer = &timer;
    t.Sound = &sound;
    t.OrderExecutedSoundFile = [] { return QStringLiteral("/sounds/done.wav"); };
    t.IRChanged = [](int, TBaseSimpleObject*) {};
    t.ShowError = [](const QString&) {};
    TChangeDispatch d(std::move(t));
    int chto = protocol::command::kDeclarationAdd + (settings >> 3) % 10;
    for (const auto& q : answers) {
        const session::TAnswerRows rows = sessionRows(*q);
        if (declarations)
            d.HandleIRAnswer(chto++, rows, QStringLiteral("sesIRGroupData"));
        else
            d.HandleBatch(rows);
    }
    // If dispatching left the timer running, one timeout is fired by hand. After that, nothing may
    // stay queued, and every active order must have an order number.
    if (timer.active) {
        timer.active = false;
        timer.OnTimeout();
    }
    check(d.QueuedCount() == 0);
    for (std::size_t i = 0; i < active.Count(); ++i)
        check(!active[i]->OrderNo.isEmpty());
}

}  // namespace

// Empty inputs and inputs over 16384 bytes are skipped. Byte 0 is split into the reader and its
// settings, and the rest is cut into answers at lines "---". Bit 2 of settings turns on a comma
// decimal and a no-break-space thousands separator for the whole run, and the scoped object
// restores the previous formats on return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    ensureApp();
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::unique_ptr<wire::TDataQuery>> answers;
    for (std::string_view a : fuzzsupport::splitOn(input, "\n---\n"))
        answers.push_back(fuzzsupport::answerPacket(a));
    // For example, data[0] = 0xA6 has 6 in its low bits, so the declaration answers are read. Its
    // settings are 0xA6 >> 3 = 20, which sets bit 2 for the comma locale and gives a command
    // offset of 20 >> 3 = 2.
    const std::uint8_t settings = data[0] >> 3;
    termcore::TFormatSettings fs;
    if (settings & 4) {
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = QChar(0x00A0);
    }
    const termcore::TScopedFormatSettings scoped(fs);
    // Readers 0–1 go to the book, 2–3 to the orders list, 4–5 to the change batches and 6–7 to the
    // declaration answers.
    switch (data[0] & 7) {
    case 0:
    case 1: book(settings, answers); break;
    case 2:
    case 3: orders(settings, answers); break;
    case 4:
    case 5: changes(settings, false, answers); break;
    default: changes(settings, true, answers); break;
    }
    return 0;
}
