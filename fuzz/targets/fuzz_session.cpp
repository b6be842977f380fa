// A client program's session as GateAuto's events reach it: a stand-in GateAuto on the bus
// (its own thread, a private bus folder) sends the input's events over a real socket; the
// client's bus connection cuts the frames, the session dispatches them, and its handlers read
// every answer as the terminal does: the column descriptions (metadata parser, kept from one
// answer to the next), every described cell as text, integer, number and date (the answer's
// rows by field name agreeing with the parser), and the session's own accessors. Never crashes or hangs.
//
// Input: records separated by a line "===", each starting with its kind:
//   'D' answer   OnData with the answer (AnswerText.h; "#METADATA.HEADER" and
//                "#METADATA.FIELDS" lines open the description's sections)
//   'C' answer   OnCommonData with the answer
//   'R' m args   event m (a byte) of the session with these raw arguments
//   'M' k o args a message of kind k (event, reply or error) to object o (a byte: the session,
//                another window or the connection) with these raw arguments
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AnswerText.h"
#include "Sanitizers.h"
#include "bus/BrokerSessionMembers.h"
#include "bus/Bus.h"
#include "protocol/Catalogue.h"
#include "protocol/Changes.h"
#include "session/BrokerSession.h"
#include "session/MetadataParser.h"

namespace {

namespace bs = bus::brokersession;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// GateAuto as far as the session needs it: windows on Create, a neutral answer to any other
// call; the connection is kept for sending events.
struct Gate : bus::IBusService {
    void message(bus::TBusConnection& c, const bus::TBusMessage& m) override
    {
        if (m.kind != bus::Kind::Call)
            return;
        if (m.object == bus::kConnectionObject && m.member == bus::MemberCreate) {
            connection = &c;
            c.reply(m.serial, bus::TBusWriter().u32(nextWindow++).take());
            return;
        }
        c.reply(m.serial, bus::TBusWriter().i32(0).take());
    }
    void connectionClosed(bus::TBusConnection& c) override
    {
        if (connection == &c)
            connection = nullptr;
    }
    std::atomic<bus::TBusConnection*> connection{nullptr};
    std::uint32_t nextWindow = 2;
};

// What the terminal reads of an answer.
void readAnswer(session::TBrokerSession& s, session::TMetadataParser* parser)
{
    for (int i = 0; i < 16; ++i) {
        const QString name = s.SectionName(i);
        if (name.isEmpty())
            break;
        s.SectionRows(name);
        s.SectionColumns(name);
        s.SectionValue(name, 0, 0);
    }
    s.FindParamValue(QString::fromLatin1(protocol::param::kChto));
    s.IndexParamValue(QString::fromLatin1(protocol::param::kKeys));
    s.FindDataValue(QString::fromLatin1(protocol::change::kKindParam));
    const int rows = std::min(s.DataRows(), 32);
    const int columns = std::min(s.DataColumns(), 32);
    for (int r = -1; r <= rows; ++r) {
        s.DataArray(r);
        s.Answer().RowView(r);
        for (int c = -1; c <= columns; ++c) {
            s.DataArrayValue(r, c);
            s.DataArrayBytes(r, c);
        }
    }
    if (!parser)
        return;
    parser->LoadMetadata();
    const session::TAnswerRows answer = s.Answer().Described(*parser);
    const QStringList names = answer.FieldNames();
    check(names.size() == parser->FieldCount());
    for (int f = 0; f < parser->FieldCount() && f < 32; ++f) {
        const session::TResponseDataField* field = parser->FieldByIndex(f);
        check(field != nullptr && parser->FindField(field->FieldName) != nullptr);
        for (int r = 0; r < rows; ++r) {
            // The answer's rows read a field as the parser does.
            check(answer.Text(field->FieldName, r) == parser->AsString(field->FieldName, r));
            check(answer.Integer(field->FieldName, r, -1) == parser->AsInteger(field->FieldName, r, -1));
            check(answer.DateTime(field->FieldName, r, QDateTime()) ==
                  parser->AsDateTime(field->FieldName, r, QDateTime()));
            parser->AsFloat(field->FieldName, r, -1);
            answer.Number(field->FieldName, r, 0);
        }
    }
    QByteArray bytes;
    std::vector<session::TAnswerRows::TSpan> spans;
    if (answer.SharedRows(bytes, spans))
        check(int(spans.size()) == s.DataRows());
    parser->SendQuery(QString::fromLatin1(protocol::query::kList), parser->MetadataId(),
                      QString::fromLatin1(protocol::param::kChto) + QLatin1Char('=')
                          + QString::number(protocol::list::kAccounts) + QChar(0));
}

struct World {
    World()
    {
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    // The system's time zone, read once: while TZ is unset, glibc looks at /etc/localtime
    // again on every local time conversion.
    ::setenv("TZ", ":/etc/localtime", 0);
        static int argc = 1;
        static char name[] = "fuzz_session";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        qInstallMessageHandler(quiet);
        session::TBrokerSession::setBeep([] {});
        session::TBrokerSession::setServerProgramDir(dir.path() + QStringLiteral("/none"));
        session::TBrokerSession::setStartDeadline(2000);

        thread.start();
        context = new QObject;
        context->moveToThread(&thread);
        bool listening = false;
        QMetaObject::invokeMethod(
            context,
            [&] {
                server = std::make_unique<bus::TBusServer>(gate);
                listening = server->listen(QString::fromLatin1(bs::kService));
            },
            Qt::BlockingQueuedConnection);
        check(listening);

        data.OnData = [this](session::TBrokerSession* s) { readAnswer(*s, &parser); };
        data.OnCommonData = [](session::TBrokerSession* s) { readAnswer(*s, nullptr); };
        data.OnProcess = [](session::TBrokerSession* s, int, int) { readAnswer(*s, nullptr); };
        data.OnLogin = [](session::TBrokerSession* s) { readAnswer(*s, nullptr); };
        data.OnDisconnect = [](session::TBrokerSession* s) { readAnswer(*s, nullptr); };
        sentinel.OnProcess = [this](session::TBrokerSession*, int total, int) { seen = total; };
    }

    // The sessions, connected again when a message ended the connection.
    void connect()
    {
        for (session::TBrokerSession* s : {&data, &sentinel}) {
            if (!s->Connected()) {
                s->Connect();
                parser.ClearMetadata();
            }
        }
        while (!gate.connection)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }

    QTemporaryDir dir;
    std::unique_ptr<QCoreApplication> app;
    QThread thread;
    QObject* context = nullptr;
    Gate gate;
    std::unique_ptr<bus::TBusServer> server;
    session::TBrokerSession data;
    session::TBrokerSession sentinel;
    session::TMetadataParser parser{&data};
    int seen = 0;
    int round = 0;
};

World& world()
{
    static World* w = new World;  // lives to the end of the process, thread and all
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size > 65536)
        return 0;
    World& w = world();
    w.connect();
    const std::uint32_t window = std::uint32_t(w.data.windowId());
    const std::uint32_t sentinelWindow = std::uint32_t(w.sentinel.windowId());

    std::string frames;
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    for (std::string_view rec : fuzzsupport::splitOn(input, "\n===\n")) {
        if (rec.empty())
            continue;
        const std::string_view body = rec.substr(1);
        QByteArray frame;
        switch (rec[0]) {
        case 'D':
        case 'C': {
            const std::string text = fuzzsupport::answerPacket(body, std::int32_t(window))->text();
            frame = bus::encodeFrame(bus::Kind::Event, 0, window, rec[0] == 'D' ? bs::OnData : bs::OnCommonData, text);
            break;
        }
        case 'R':
            if (body.empty())
                continue;
            frame = bus::encodeFrame(bus::Kind::Event, 0, window, std::uint8_t(body[0]) % 8, body.substr(1));
            break;
        case 'M': {
            if (body.size() < 4)
                continue;
            const bus::Kind kinds[] = {bus::Kind::Event, bus::Kind::Reply, bus::Kind::Error};
            const std::uint8_t o = std::uint8_t(body[1]);
            const std::uint32_t object = o < 128 ? window : o < 192 ? o - 128u : 0x10000u + o;
            frame = bus::encodeFrame(kinds[std::uint8_t(body[0]) % 3], 0x40000000u + std::uint8_t(body[2]), object,
                                     std::uint16_t(std::uint8_t(body[3]) % 8), body.substr(4));
            break;
        }
        default:
            continue;
        }
        frames.append(frame.constData(), std::size_t(frame.size()));
    }
    const int round = ++w.round;
    const QByteArray end = bus::encodeFrame(bus::Kind::Event, 0, sentinelWindow, bs::OnProcess,
                                            bus::TBusWriter().i32(round).i32(0).take().toStdString());
    frames.append(end.constData(), std::size_t(end.size()));

    bus::TBusConnection* c = w.gate.connection;
    QMetaObject::invokeMethod(w.context, [&w, c, frames] {
        if (w.gate.connection == c)
            c->sendFrame(frames);
    });
    QElapsedTimer waited;
    waited.start();
    while (w.seen != round && w.data.Connected()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        check(waited.elapsed() < 20000);  // the session stopped hearing its events
    }
    return 0;
}
