#pragma once
// The window record: a window's command, parameter, placement and the frame's own
// settings as a sequence of typed values, kept as one binary settings value (desktops and
// DefaultSettings). No header, no terminator; docs/terminal-core.md gives the bytes.
//
// Records come back from the settings file, which anyone can edit: the reader checks
// every length and type against the bytes it has and refuses a truncated or garbled
// record with EWindowRecordError instead of reading past its end.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace termcore {

class EWindowRecordError : public std::runtime_error {
public:
    explicit EWindowRecordError(const QString& message)
        : std::runtime_error(message.toStdString()), text_(message) {}
    QString text() const { return text_; }

private:
    QString text_;
};

// Value type bytes.
enum TRecordValueType : std::uint8_t {
    rvInt8 = 0x02,
    rvInt16 = 0x03,
    rvInt32 = 0x04,
    rvString = 0x06,        // 1-byte length, code page 1251
    rvFalse = 0x08,
    rvTrue = 0x09,
    rvBinary = 0x0A,        // 4-byte length, the bytes
    rvLString = 0x0C,       // 4-byte length, code page 1251
    rvUtf8String = 0x14,    // 4-byte length, UTF-8: texts that code page 1251 cannot hold
};

// Code page 1251 (the Cyrillic single-byte set of the record's texts).
bool Cp1251Encodable(const QString& text);
QByteArray ToCp1251(const QString& text);     // characters outside the set raise
QString FromCp1251(const QByteArray& bytes);  // the one undefined byte (0x98) raises

class TRecordWriter {
public:
    void WriteString(const QString& s);
    void WriteInteger(std::int32_t v);
    void WriteBoolean(bool b);
    void WriteBinary(const QByteArray& bytes);
    const QByteArray& Bytes() const { return data_; }

private:
    QByteArray data_;
};

class TRecordReader {
public:
    explicit TRecordReader(QByteArray bytes) : data_(std::move(bytes)) {}

    QString ReadString();
    std::int32_t ReadInteger();
    bool ReadBoolean();
    QByteArray ReadBinary();
    // The type of the next value; raises at the end.
    TRecordValueType NextValue() const;
    bool AtEnd() const { return pos_ >= data_.size(); }
    qsizetype Position() const { return pos_; }

private:
    std::uint8_t takeType();
    const char* take(qsizetype n, const char* what);
    std::uint32_t takeLength(int bytes, const char* what);

    QByteArray data_;
    qsizetype pos_ = 0;
};

// Window states of the record.
enum TWindowState : std::int32_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// Placement of a host: the normal (restored) rectangle and the state.
struct TWindowPlacement {
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    std::int32_t State = wsNormal;
};

// Writes Path, Param, the placement; the frame's settings follow.
void WriteWindowHead(TRecordWriter& w, const QString& path, const QString& param, const TWindowPlacement& p);
// Reads Path and Param (a desktop looks its command up by them).
void ReadWindowIdentity(TRecordReader& r, QString& path, QString& param);
// Reads the placement after the identity and checks it: a state of 0 to 2 and a
// rectangle of sensible size; anything else raises.
TWindowPlacement ReadWindowPlacement(TRecordReader& r);

}  // namespace termcore
