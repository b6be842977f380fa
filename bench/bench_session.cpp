// Sessions through GateAuto against what the machine does at best with the same bytes. The
// demo server runs on loopback, GateAuto is started on demand from the build's program folder,
// and this process is the client:
//  roundtrip/*  a small query client -> GateAuto -> server -> GateAuto -> client beside a
//               loopback TCP ping-pong of the query's and the answer's bytes (and, for
//               scale, a call that GateAuto answers itself);
//  large/*      what the terminal does with a 100,000-row answer of 20 columns: from the query
//               to a column grid filled from it by field names, as the list windows fill theirs,
//               beside a raw loopback transfer of the answer's bytes;
//  memory/*     GateAuto's resident memory with 100 open sessions (a figure, no baseline).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "bus/Bus.h"
#include "protocol/Catalogue.h"
#include "server/Dispatch.h"
#include "server/ServerStore.h"
#include "server/TestData.h"
#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "termcore/Query.h"
#include "termgrid/ColumnGrid.h"
#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"
#include "testsupport/ServerProcess.h"
#include "testsupport/TerminalHome.h"
#include "wire/DataQuery.h"

TESSAN_BENCH_TARGET(roundtrip, 3.0);
TESSAN_BENCH_TARGET(large, 10.0);

using session::TBrokerSession;

namespace {

// Runs the event loop until pred holds, waiting in the dispatcher between events.
template <class Pred>
bool spinUntil(Pred pred, int timeoutMs)
{
    return testsupport::waitUntil(pred, timeoutMs);
}

// The packet texts that travel for a query to the test-data list: the query as GateAuto sends
// it and the answer as the server builds it.
struct Texts {
    std::string query, answer;
};

Texts textsOf(const QString& params)
{
    struct Host : server::IQueryHost {
        std::unique_ptr<wire::TDataQuery> answer;
        void reply(std::unique_ptr<wire::TDataQuery> p) override { answer = std::move(p); }
        void subscribe(std::int32_t, const std::string&) override {}
    } host;
    wire::TDataQuery q(2);
    q.addSection("CMD");
    q.addRow(std::string("Cmd\0SpisokIFD\0", 14));
    q.addSection("PARAM");
    const QByteArray p = params.toUtf8();
    q.addParameters(std::string_view(p.constData(), std::size_t(p.size())));
    server::TStoreOptions so;
    so.hashIterations = 1000;
    so.createDemoData = false;
    server::TServerStore store(so);
    server::TQueryDispatcher d;
    server::registerTestDataHandlers(d);
    const server::TUser user{1, "demo"};
    const server::TQueryRequest request = server::TQueryRequest::fromPlain(q);
    server::TQueryContext ctx{store, user, request, host, QDateTime::currentDateTime()};
    d.dispatch(ctx);
    return {q.text(), host.answer ? host.answer->text() : std::string()};
}

// The demo server, GateAuto and one logged-in session, made once for the whole run.
class Env {
public:
    static Env& get()
    {
        static Env* instance = [] {
            auto* e = new Env;
            std::atexit([] { delete env(); });
            return e;
        }();
        return *instance;
    }
    bool ready() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    TBrokerSession& session() { return *session_; }
    std::vector<std::unique_ptr<TBrokerSession>>& extra() { return extra_; }

    // The pid of the GateAuto that serves this run, from the credentials of its socket.
    long gatePid() const
    {
        QLocalSocket s;
        s.connectToServer(bus::socketPath(QStringLiteral("GateAuto")));
        if (!s.waitForConnected(2000))
            return -1;
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
            return -1;
        return long(cred.pid);
    }

private:
    static Env*& env()
    {
        static Env* e = nullptr;
        return e;
    }
    Env()
    {
        env() = this;
        // A GUI application, as the terminal is: the large answer fills a grid.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        qputenv("QT_LOGGING_RULES", "tessan.*=false");
        // The link compresses nothing unless TESSAN_BENCH_COMPRESSION=1: on loopback zlib only
        // costs, and the baselines move the bytes as they are.
        const bool compress = qgetenv("TESSAN_BENCH_COMPRESSION") == "1";
        QDir(home_.path()).mkpath(QStringLiteral("config/Korvel"));
        QFile conf(home_.filePath(QStringLiteral("config/Korvel/GateAuto.ini")));
        if (conf.open(QIODevice::WriteOnly))
            conf.write(compress ? "[Setup]\nCompressionEnable=1\n" : "[Setup]\nCompressionEnable=0\n");
        conf.close();
        std::printf("GateAuto link: frames %s\n", compress ? "compressed" : "uncompressed");
        server_ = std::make_unique<testsupport::ServerProcess>();
        if (!server_->start({QStringLiteral("--hash-iterations"), QStringLiteral("1000")})) {
            error_ = QStringLiteral("the demo server did not start: ") + server_->error();
            return;
        }
        try {
            session_ = std::make_unique<TBrokerSession>();
            if (!testsupport::logInThroughGate(*session_, *server_, 20000))
                error_ = QStringLiteral("GateAuto did not log in");
        } catch (const session::TSessionError& e) {
            error_ = e.text();
        }
    }
    ~Env()
    {
        extra_.clear();
        session_.reset();
        server_.reset();
    }

    int argc_ = 1;
    char name_[16] = "bench_session";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    testsupport::TTerminalHome home_;
    std::unique_ptr<testsupport::ServerProcess> server_;
    std::unique_ptr<TBrokerSession> session_;
    std::vector<std::unique_ptr<TBrokerSession>> extra_;
    QString error_;
};

// ---------------------------------------------------------------------------------------
// The baselines: a peer thread on loopback TCP that answers every `request` bytes it reads
// with `answer`.

bool readFull(int fd, char* buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, buf, n, 0);
        if (r <= 0)
            return false;
        buf += r;
        n -= std::size_t(r);
    }
    return true;
}

bool writeFull(int fd, const char* buf, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        buf += r;
        n -= std::size_t(r);
    }
    return true;
}

class LoopbackPeer {
public:
    LoopbackPeer(std::size_t request, std::string answer) : request_(request), answer_(std::move(answer))
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("loopback listener");
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0)
            throw std::runtime_error("loopback connect");
        const int peer = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        thread_ = std::thread([this, peer] {
            std::string in(request_, '\0');
            while (readFull(peer, in.data(), in.size()) && writeFull(peer, answer_.data(), answer_.size())) {
            }
            ::close(peer);
        });
    }
    ~LoopbackPeer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int fd() const { return fd_; }

private:
    std::size_t request_;
    std::string answer_;
    int fd_ = -1;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------

const QString kSmall = termcore::TQuery::List(protocol::list::kTestData)
                           .Add(protocol::param::kTestRows, 1)
                           .Add(protocol::param::kTestNoMetadata, protocol::value::kYes)
                           .Params();
const QString kLarge = termcore::TQuery::List(protocol::list::kTestData)
                           .Add(protocol::param::kTestRows, server::kTestDataMaxRows)
                           .Params();

void roundtripBaseline(benchmark::State& state)
{
    const Texts t = textsOf(kSmall);
    LoopbackPeer peer(t.query.size(), t.answer);
    std::string in(t.answer.size(), '\0');
    for (auto _ : state) {
        if (!writeFull(peer.fd(), t.query.data(), t.query.size()) || !readFull(peer.fd(), in.data(), in.size()))
            state.SkipWithError("loopback peer failed");
    }
    state.counters["query_bytes"] = double(t.query.size());
    state.counters["answer_bytes"] = double(t.answer.size());
}

void roundtripGateAuto(benchmark::State& state)
{
    Env& env = Env::get();
    if (!env.ready()) {
        state.SkipWithError(env.error().toStdString().c_str());
        return;
    }
    TBrokerSession& s = env.session();
    int answers = 0;
    s.OnData = [&](TBrokerSession* me) { answers += me->DataRows(); };
    for (auto _ : state) {
        const int before = answers;
        s.Query(termcore::TQuery::kList, kSmall);
        if (!spinUntil([&] { return answers != before; }, 10000)) {
            state.SkipWithError("no answer within 10 s");
            break;
        }
    }
    s.OnData = nullptr;
}

// The bus alone: a synchronous call that GateAuto answers itself (no server on the way).
void roundtripBusCall(benchmark::State& state)
{
    Env& env = Env::get();
    if (!env.ready()) {
        state.SkipWithError(env.error().toStdString().c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(env.session().QueryEncode(QString::fromLatin1(protocol::hub::kCheckVersion), {}, {}, 1));
}

void largeBaseline(benchmark::State& state)
{
    QElapsedTimer build;
    build.start();
    const Texts t = textsOf(kLarge);
    state.counters["server_build_ms"] = double(build.nsecsElapsed()) / 1e6;  // in this process, once
    LoopbackPeer peer(t.query.size(), t.answer);
    std::string in(1 << 20, '\0');
    for (auto _ : state) {
        if (!writeFull(peer.fd(), t.query.data(), t.query.size()))
            state.SkipWithError("loopback peer failed");
        for (std::size_t left = t.answer.size(); left > 0;) {
            const ssize_t r = ::recv(peer.fd(), in.data(), std::min(left, in.size()), 0);
            if (r <= 0) {
                state.SkipWithError("loopback peer failed");
                break;
            }
            left -= std::size_t(r);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * t.answer.size()));
    state.counters["answer_MB"] = double(t.answer.size()) / 1e6;
}

// The terminal's work on a large answer: the query, then in the OnData handler the column
// description read and a grid of every field filled by field names (the answer rows, described), as a list
// window fills its grid.
void largeGrid(benchmark::State& state)
{
    Env& env = Env::get();
    if (!env.ready()) {
        state.SkipWithError(env.error().toStdString().c_str());
        return;
    }
    const std::size_t bytes = textsOf(kLarge).answer.size();
    TBrokerSession& s = env.session();
    session::TMetadataParser parser(&s);
    termgrid::TAdvColumnGrid grid;
    // A window's design columns in an order of its own; the rest come as hidden field columns.
    grid.AddDesignColumn(QStringLiteral("TEXT_1"), QStringLiteral("Текст"), 80);
    grid.AddDesignColumn(QStringLiteral("FLOAT_2"), QStringLiteral("Цена"), 80, termgrid::ssNumeric);
    grid.AddDesignColumn(QStringLiteral("INT_0"), QStringLiteral("Число"), 60, termgrid::ssNumeric);
    grid.AddDesignColumn(QStringLiteral("DATE_3"), QStringLiteral("Дата"), 80);
    grid.AddDesignColumn(QStringLiteral("BIN_4"), QStringLiteral("Код"), 60, termgrid::ssNumeric);
    grid.Loaded();
    bool done = false;
    // Where the time goes, summed over the iterations: until the first progress event (the
    // server starts sending), until the last (the answer has reached GateAuto), until OnData
    // (GateAuto hands the packet to this process), and the handler (the grid's fill).
    QElapsedTimer clock;
    double serverMs = 0, arrivalMs = 0, handoverMs = 0, handlerMs = 0;
    qint64 firstProgress = -1, lastProgress = -1;
    s.OnProcess = [&](TBrokerSession*, int total, int) {
        if (total == 0)
            return;
        lastProgress = clock.nsecsElapsed();
        if (firstProgress < 0)
            firstProgress = lastProgress;
    };
    s.OnData = [&](TBrokerSession* me) {
        const qint64 start = clock.nsecsElapsed();
        if (firstProgress >= 0) {
            serverMs += firstProgress / 1e6;
            arrivalMs += (lastProgress - firstProgress) / 1e6;
            handoverMs += (start - lastProgress) / 1e6;
        }
        parser.LoadMetadata();
        const session::TAnswerRows rows = me->Answer().Described(parser);
        grid.AddFieldColumns(rows);
        grid.ColumnGridFill(rows);
        handlerMs += (clock.nsecsElapsed() - start) / 1e6;
        done = true;
    };
    auto askOnce = [&] {
        done = false;
        firstProgress = lastProgress = -1;
        clock.start();
        parser.SendQuery(termcore::TQuery::kList, QString::number(protocol::list::kTestData), kLarge);
        if (!spinUntil([&] { return done; }, 60000)) {
            state.SkipWithError("no answer within 60 s");
            return false;
        }
        if (grid.Model().rowCount() != server::kTestDataMaxRows)
            state.SkipWithError("the grid lost rows");
        return true;
    };
    // The first answer of a run pays for every process's heap growing to its size; what a user
    // meets is the steady state, which is also what the baseline measures.
    if (!askOnce())
        return;
    serverMs = arrivalMs = handoverMs = handlerMs = 0;
    for (auto _ : state)
        if (!askOnce())
            break;
    s.OnData = nullptr;
    s.OnProcess = nullptr;
    // The grid shows what the answer holds: a few cells of the last rows, as text and as numbers.
    const int last = server::kTestDataMaxRows - 1;
    const auto& m = grid.Model();
    if (m.Cell(0, last) != QString::fromStdString(server::testDataCell(last, 1)) ||
        m.Cell(2, last).toLongLong() != std::stoll(server::testDataCell(last, 0)) || m.Cell(3, last).isEmpty())
        state.SkipWithError("the grid shows other values than the answer holds");
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["server_ms"] = serverMs / n;
    state.counters["to_gateauto_ms"] = arrivalMs / n;
    state.counters["to_client_ms"] = handoverMs / n;
    state.counters["handler_ms"] = handlerMs / n;
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

double rssMB(long pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void memorySessions(benchmark::State& state)
{
    Env& env = Env::get();
    if (!env.ready()) {
        state.SkipWithError(env.error().toStdString().c_str());
        return;
    }
    const long pid = env.gatePid();
    const int sessions = int(state.range(0));
    double before = 0, after = 0;
    for (auto _ : state) {
        before = rssMB(pid);
        for (int i = 1; i < sessions; ++i) {
            env.extra().push_back(std::make_unique<TBrokerSession>());
            env.extra().back()->Connect();
        }
        // Every session has its sink once a call after the last creation has been answered.
        env.extra().back()->Visible();
        after = rssMB(pid);
        env.extra().clear();
    }
    state.counters["gateauto_rss_MB_1_session"] = before;
    state.counters["gateauto_rss_MB"] = after;
    std::printf("GateAuto (pid %ld) resident memory: %.1f MB with 1 session, %.1f MB with %d (target <= 40 MB)\n",
                pid, before, after, sessions);
}

}  // namespace

BENCHMARK(memorySessions)->Name("memory/sessions")->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(roundtripBaseline)->Name("roundtrip/baseline")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(roundtripGateAuto)->Name("roundtrip/gateauto")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(roundtripBusCall)->Name("roundtrip/bus_call")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(largeBaseline)->Name("large/baseline")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(largeGrid)->Name("large/grid")->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
