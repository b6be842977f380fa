#pragma once
// TQuery: the one way the terminal builds a query's parameter text. A plain query carries
// "name=value" NUL per parameter; an encoded one (QueryEncode) name NUL value NUL. Values come
// from users, files and the server, so every name and value loses its control characters
// (NUL, the other C0 codes and DEL) on the way in: a NUL would end the value early and start
// a parameter of its own, a line break would shift the server's reading of the rest.

#include <QString>

#include <cstdint>

#include "protocol/Catalogue.h"

namespace termcore {

class TQuery {
public:
    static inline const QString kList = QString::fromLatin1(protocol::query::kList);
    static inline const QString kCommand = QString::fromLatin1(protocol::query::kCommand);

    explicit TQuery(QString name, bool encoded = false) : name_(std::move(name)), encoded_(encoded) {}
    // A numbered list (SpisokIFD, plain) and a numbered command (ExecIFD, encoded), each
    // starting with its chto: a code of protocol::list or protocol::command.
    static TQuery List(int chto);
    static TQuery Command(int chto);

    TQuery& Add(const QString& name, const QString& value);
    TQuery& Add(const QString& name, std::int64_t value) { return Add(name, QString::number(value)); }

    const QString& Name() const { return name_; }
    bool Encoded() const { return encoded_; }
    const QString& Params() const { return params_; }

    // The text without control characters.
    static QString Clean(const QString& text);

private:
    QString name_;
    bool encoded_;
    QString params_;
};

}  // namespace termcore
