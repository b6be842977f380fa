// The order book window under a live book of 50 levels a side.
//
// CPU per update (a stream of batches as a busy book sends them, 50 a second), each beside
// the least work that does the same job:
//  apply/baseline   the packet read from its text, then each row's numbers read, its two
//                   texts printed and its level found by key in a hash map and written, and
//                   both sides' 50 levels sorted by price: the floor of applying the batch;
//  apply/book       the packet read, then the book model applies it (read whole, keyed,
//                   formatted with the terminal's formatter, merge-sorted);
//  window/baseline  the packet read and applied by the book model, then the ladders' picture
//                   (background, caption, lines, each level's texts) drawn the plainest way
//                   into images of the ladders' size: the floor of showing the applied book;
//  window/paint     the packet read, the window takes it (book, widths, sort, selection) and
//                   both ladders paint themselves offscreen into the same images.
//
// Delay from a change on the server to the painted ladder (the demo server without bots; wall
// time, the floor being the round trip the change needs at least):
//  latency/baseline  a plain query answered by the server through GateAuto (round trip);
//  latency/paint     an order sent that makes a new level, until the window has painted it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchMain.h"
#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "session/BrokerSession.h"
#include "termcore/Query.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termmarket/FormStakan.h"
#include "termmarket/StakanModel.h"
#include "termmirror/MirrorGrid.h"
#include "testsupport/BenchEnv.h"
#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"
#include "testsupport/TerminalHome.h"
#include "wire/PacketReader.h"

using namespace termmarket;
using session::TBrokerSession;

namespace {

constexpr int kLevels = 50;
constexpr int kBatches = 256;

QApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_orderbook";
    static char* argv[] = {name, nullptr};
    // Never freed: the windows' input devices must not outlive it at exit.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

std::string rowText(std::initializer_list<std::string> values)
{
    std::string r;
    for (const std::string& v : values) {
        r += v;
        r.push_back('\0');
    }
    return r;
}

std::string price(int cents) { return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100); }

// The complete book: buys 100.00 down, sells 100.01 up, keys B<cents> and S<cents>.
std::string completeBook()
{
    wire::TDataQuery q(5);
    q.addSection("DATA");
    for (int i = 0; i < kLevels; ++i) {
        q.addRow(rowText({"B", price(10000 - i), std::to_string(10 + i * 7 % 90), "0", "B" + std::to_string(10000 - i)}));
        q.addRow(rowText({"S", price(10001 + i), std::to_string(10 + i * 11 % 90), "0", "S" + std::to_string(10001 + i)}));
    }
    return q.text();
}

// Batches as a live book sends them, keeping 50 levels a side: quantity updates of a few
// levels near the top, and a level leaving and coming back.
const std::vector<std::string>& batches()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        std::mt19937 rnd(7);
        bool buy = true;
        int cents = 10000;
        std::string key;
        for (int b = 0; b < kBatches; ++b) {
            wire::TDataQuery q(5);
            q.addSection("DATA");
            if (b % 4 != 3) {   // an insert puts back the level the deletion before it took
                buy = rnd() % 2 == 0;
                const int step = static_cast<int>(rnd() % 10);
                cents = buy ? 10000 - step : 10001 + step;
                key = (buy ? "B" : "S") + std::to_string(cents);
            }
            switch (b % 4) {
            case 0:
            case 1:
                for (int k = 0; k < 5; ++k) {
                    const int c = buy ? 10000 - static_cast<int>(rnd() % 12) : 10001 + static_cast<int>(rnd() % 12);
                    q.addRow(rowText({"U", buy ? "B" : "S", price(c), std::to_string(1 + rnd() % 500),
                                      (buy ? "B" : "S") + std::to_string(c), "0"}));
                }
                break;
            case 2:
                q.addRow(rowText({"D", key}));
                break;
            case 3:
                q.addRow(rowText({"I", buy ? "B" : "S", price(cents), std::to_string(1 + rnd() % 500), key, "0"}));
                break;
            }
            out.push_back(q.text());
        }
        return out;
    }();
    return all;
}

struct Sink : wire::IPacketSink {
    std::unique_ptr<wire::TDataQuery> packet;
    void packetProgress(const wire::TDataQuery&, int, int) override {}
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { packet = std::move(p); }
};

std::unique_ptr<wire::TDataQuery> parse(const std::string& text)
{
    Sink sink;
    wire::TPacketReader reader(sink);
    reader.read(text);
    return std::move(sink.packet);
}

// ---------------------------------------------------------------- apply

// The floor of a keyed book: levels in a hash map by key, two texts each.
struct PlainLevel {
    double price = 0;
    double quantity = 0;
    char priceText[32] = {};
    char quantityText[32] = {};
    bool sell = false;
};

struct PlainBook {
    std::unordered_map<std::string, PlainLevel> levels;
    std::vector<const PlainLevel*> buys, sells;

    void write(std::string_view key, bool sell, std::string_view priceValue, std::string_view quantityValue)
    {
        PlainLevel& l = levels[std::string(key)];
        l.sell = sell;
        l.price = std::strtod(std::string(priceValue).c_str(), nullptr);
        l.quantity = std::strtod(std::string(quantityValue).c_str(), nullptr);
        std::snprintf(l.priceText, sizeof l.priceText, "%.2f", l.price);
        std::snprintf(l.quantityText, sizeof l.quantityText, "%.0f", l.quantity);
    }
    void apply(const wire::TDataQuery& q)
    {
        const int n = q.rows("DATA");
        for (int r = 0; r < n; ++r) {
            const std::string_view kind = q.value("DATA", r, 0);
            if (kind == "D")
                levels.erase(std::string(q.value("DATA", r, 1)));
            else if (kind == "U" || kind == "I")
                write(q.value("DATA", r, 4), q.value("DATA", r, 1) == "S", q.value("DATA", r, 2), q.value("DATA", r, 3));
            else
                write(q.value("DATA", r, 4), kind == "S", q.value("DATA", r, 1), q.value("DATA", r, 2));
        }
        buys.clear();
        sells.clear();
        for (const auto& [key, l] : levels)
            (l.sell ? sells : buys).push_back(&l);
        std::sort(buys.begin(), buys.end(), [](const PlainLevel* a, const PlainLevel* b) { return a->price > b->price; });
        std::sort(sells.begin(), sells.end(), [](const PlainLevel* a, const PlainLevel* b) { return a->price < b->price; });
    }
};

void applyBaseline(benchmark::State& state)
{
    PlainBook book;
    book.apply(*parse(completeBook()));
    std::size_t i = 0;
    for (auto _ : state) {
        const auto p = parse(batches()[i++ % kBatches]);
        book.apply(*p);
        benchmark::DoNotOptimize(book.buys.data());
    }
    state.counters["buy_levels"] = double(book.buys.size());
}

void applyBook(benchmark::State& state)
{
    TStakanBook book;
    TBookFormats f;
    f.Decimals = 2;
    book.SetFormats(f);
    book.Apply(session::TAnswerRows::OfPacket(*parse(completeBook())));
    std::size_t i = 0;
    for (auto _ : state) {
        const auto p = parse(batches()[i++ % kBatches]);
        book.Apply(session::TAnswerRows::OfPacket(*p));
    }
    state.counters["buy_levels"] = book.Count(bsBuy);
}

// A window with a book of 50 levels a side, without the data module or GateAuto.
std::unique_ptr<TFormStakan> offlineWindow()
{
    app();
    TStakanServices s;
    s.ConnectSessions = false;
    s.Send = [](TBrokerSession&, const QString&, const QString&) {};
    static QTemporaryDir dir;
    static QSettings defaults(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    s.UserDefaults = &defaults;
    auto w = std::make_unique<TFormStakan>(1, 0, termdata::TTerminalContext{}, s);
    w->resize(300, 1000);   // tall enough to show all levels
    w->show();
    QApplication::processEvents();
    w->StakanAnswer(session::TAnswerRows::OfPacket(*parse(completeBook())));
    return w;
}

void paintLadders(TFormStakan& w, QImage& buy, QImage& sell)
{
    {
        QPainter p(&buy);
        w.BuyGrid()->viewport()->render(&p);
    }
    QPainter p(&sell);
    w.SellGrid()->viewport()->render(&p);
}

// The same picture as the ladder's, drawn the plainest way: the background and its caption,
// a line under each row and beside each cell, and each visible level's texts right-aligned at
// a point (one font, measured with one QFontMetrics; no clipping, no per-cell state).
void drawPlain(const TStakanBook& book, TBookSide side, termmirror::TzmrMirrorGrid* g, QImage& image)
{
    QPainter p(&image);
    const QFontMetrics fm(g->font());
    p.fillRect(image.rect(), Qt::white);
    p.setFont(g->BackGround.Font);
    p.drawText(QPoint(image.width() / 3, image.height() / 2), g->BackGround.Caption);
    p.setFont(g->font());
    const int rowHeight = g->DefaultRowHeight + 1;
    const int columns = g->ColumnCount();
    const bool up = g->GridOrientation() == termmirror::go_Up;
    for (int r = 0; r < book.Count(side) && (r + 1) * rowHeight <= image.height(); ++r) {
        const TObjQuoteRow& l = book.Level(side, r);
        const int top = up ? image.height() - (r + 1) * rowHeight : r * rowHeight;
        p.fillRect(QRect(0, up ? top : top + rowHeight - 1, image.width(), 1), Qt::gray);
        int left = 0;
        for (int c = 0; c < columns; ++c) {
            const int width = g->Column(c).Width + 1;
            p.fillRect(QRect(left + width - 1, top, 1, rowHeight), Qt::gray);
            const int id = g->Column(c).Id;
            const QString& text = id == 2 ? l.PriceText : (id == 1 || id == 3) ? l.QuantityText : l.ExtraText;
            p.drawText(QPoint(left + width - 2 - fm.horizontalAdvance(text), top + 1 + fm.ascent()), text);
            left += width;
        }
    }
}

void windowBaseline(benchmark::State& state)
{
    auto w = offlineWindow();   // for the ladders' sizes, columns and font
    QImage buy(w->BuyGrid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage sell(w->SellGrid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    TStakanBook book;
    book.SetFormats(w->Book().Formats());
    book.Apply(session::TAnswerRows::OfPacket(*parse(completeBook())));
    std::size_t i = 0;
    for (auto _ : state) {
        const auto p = parse(batches()[i++ % kBatches]);
        book.Apply(session::TAnswerRows::OfPacket(*p));
        drawPlain(book, bsBuy, w->BuyGrid(), buy);
        drawPlain(book, bsSell, w->SellGrid(), sell);
    }
    state.counters["buy_levels"] = book.Count(bsBuy);
}

void windowPaint(benchmark::State& state)
{
    auto w = offlineWindow();
    QImage buy(w->BuyGrid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage sell(w->SellGrid()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto p = parse(batches()[i++ % kBatches]);
        w->StakanAnswer(session::TAnswerRows::OfPacket(*p));
        paintLadders(*w, buy, sell);
    }
    state.counters["buy_levels"] = w->Book().Count(bsBuy);
}

// ---------------------------------------------------------------- latency

// The demo server without bots, GateAuto logged in, the terminal's data module ready and a
// window on the first share; once for the run.
struct LiveEnv {
    testsupport::TTerminalHome home;
    testsupport::ServerProcess server;
    std::unique_ptr<TBrokerSession> admin;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<QSettings> defaults;
    termcore::TShellRegistry registry;
    std::unique_ptr<termdata::TMainDataModule> module;
    std::unique_ptr<TFormStakan> window;
    std::int32_t security = 0;
    std::int32_t account = 0;
    int decimals = 2;
    QString error;

    LiveEnv()
    {
        app();
        qputenv("QT_LOGGING_RULES", "tessan.*=false");
        if (!server.start({QStringLiteral("--still-market")})) {
            error = QStringLiteral("the demo server did not start: ") + server.error();
            return;
        }
        try {
            admin = std::make_unique<TBrokerSession>();
            testsupport::pointGateAt(*admin, server);
            store = std::make_unique<QSettings>(home.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
            defaults = std::make_unique<QSettings>(home.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
            termdata::TDataModuleOptions o;
            o.Store = store.get();
            o.LogDir = home.filePath(QStringLiteral("log"));
            o.Registry = &registry;
            o.Terminate = [] {};
            module = std::make_unique<termdata::TMainDataModule>(o);
            module->Start();
            if (!testsupport::waitUntil([&] { return module->DataReady; }, 60000)) {
                error = QStringLiteral("the terminal did not become ready");
                return;
            }
        } catch (const session::TSessionError& e) {
            error = e.text();
            return;
        }
        for (const auto& b : module->SecurityList)
            if (b && b->Id > 0 && b->Delisted != 1 && SecurityGroup(b->MarketKind) == 1) {
                security = b->Id;
                decimals = b->Decimals;
                break;
            }
        for (const auto& a : module->AccountList)
            if (a) {
                account = a->Id;
                break;
            }
        if (security == 0 || account == 0) {
            error = QStringLiteral("no share or no account in the demo data");
            return;
        }
        termdata::TTerminalContext context;
        context.Data = module.get();
        TStakanServices s;
        s.UserDefaults = defaults.get();
        window = std::make_unique<TFormStakan>(1, security, context, s);
        window->resize(300, 600);
        window->show();
        window->Init();
    }
};

void latencyBaseline(benchmark::State& state)
{
    LiveEnv* env = testsupport::benchEnv<LiveEnv>(state);
    if (!env)
        return;
    TBrokerSession s;
    int answers = 0;
    s.OnData = [&](TBrokerSession*) { ++answers; };
    for (auto _ : state) {
        const int before = answers;
        QElapsedTimer t;
        t.start();
        const termcore::TQuery q = termcore::TQuery(QString::fromLatin1(protocol::query::kStatistics))
                                   .Add(protocol::param::kSecurity, env->security);
        s.Query(q.Name(), q.Params());
        if (!testsupport::waitUntil([&] { return answers > before; }, 10000)) {
            state.SkipWithError("no answer");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}

void latencyPaint(benchmark::State& state)
{
    LiveEnv* env = testsupport::benchEnv<LiveEnv>(state);
    if (!env)
        return;
    TBrokerSession orders;
    QString refused;
    orders.OnData = [&](TBrokerSession* s) {
        if (s->DataValue(0, 0) != QLatin1String(protocol::verdict::kOk))
            refused = s->DataValue(0, 1);
    };
    TFormStakan& w = *env->window;
    const double step = std::pow(10.0, -env->decimals);
    static int next = 0;
    for (auto _ : state) {
        // A buy level of its own below anything asked so far (no sellers: nothing matches).
        const double p = 1.0 + step * (++next);
        const QString priceText = QString::number(p, 'f', std::max(env->decimals, 0));
        using protocol::param::Nth;
        const termcore::TQuery order = termcore::TQuery::Command(protocol::command::kNewOrder)
                                       .Add(Nth(0), protocol::order_type::kLimit)
                                       .Add(Nth(1), env->account)
                                       .Add(Nth(2), env->security)
                                       .Add(Nth(3), 1)
                                       .Add(Nth(4), QString::fromLatin1(protocol::side::kBuy))
                                       .Add(Nth(5), 0)
                                       .Add(Nth(6), priceText);
        const std::int64_t want = Ten4(p);
        const auto shown = [&] {
            for (int i = 0; i < w.Book().Count(bsBuy); ++i)
                if (Ten4(w.Book().Level(bsBuy, i).Price) == want)
                    return true;
            return false;
        };
        QElapsedTimer t;
        t.start();
        orders.QueryEncode(order.Name(), order.Params(), QString(), 1);
        if (!testsupport::waitUntil([&] { return shown() || !refused.isEmpty(); }, 10000) || !refused.isEmpty()) {
            state.SkipWithError(refused.isEmpty() ? "the level did not arrive" : refused.toUtf8().constData());
            return;
        }
        w.BuyGrid()->viewport()->repaint();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["buy_levels"] = w.Book().Count(bsBuy);
}

}  // namespace

TESSAN_BENCH_TARGET(apply, 5.0);
TESSAN_BENCH_TARGET(window, 1.4);
TESSAN_BENCH_TARGET(latency, 6.0);

BENCHMARK(applyBaseline)->Name("apply/baseline");
BENCHMARK(applyBook)->Name("apply/book");
BENCHMARK(windowBaseline)->Name("window/baseline");
BENCHMARK(windowPaint)->Name("window/paint");
BENCHMARK(latencyBaseline)->Name("latency/baseline")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(latencyPaint)->Name("latency/paint")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
