/*
 * Wraps the SQLite C API in RAII types that throw SqliteError on failure. SqliteDb owns the
 * connection and hands out SqliteStatement objects through prepare; a statement is bound, stepped
 * for its rows, read by column and reset for reuse. SqliteTransaction opens a transaction on a
 * SqliteDb and rolls it back when destroyed unless commit succeeded.
 */
#include "server/Sqlite.h"

#include <sqlite3.h>

namespace server {

namespace {
// Without a handle there is no error text to read, so a fixed message takes its place.
[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw SqliteError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

SqliteDb::SqliteDb(const std::string& path)
{
    // NOMUTEX drops SQLite's per-connection locking, so one connection must not be used from two
    // threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, so the message is read first and
        // the handle is then closed.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("cannot open database " + path + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A locked database is retried for up to 2000 ms before a busy error. SQLite leaves foreign
    // keys off unless each connection turns them on.
    sqlite3_busy_timeout(db_, 2000);
    exec("PRAGMA foreign_keys = ON");
}

SqliteDb::~SqliteDb()
{
    // close_v2 puts off the real close until any statements still alive are finalized.
    sqlite3_close_v2(db_);
}

void SqliteDb::exec(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw SqliteError(std::string("SQL failed: ") + msg);
    }
}

SqliteStatement SqliteDb::prepare(std::string_view sql)
{
    return SqliteStatement(db_, sql);
}

std::int64_t SqliteDb::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDb::changes() const
{
    return sqlite3_changes(db_);
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db)
{
    const char* tail = nullptr;
    // Only the first SQL statement is compiled and the tail is ignored. Empty or comment-only text
    // yields no statement.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK)
        fail(db, "cannot prepare statement");
    if (!stmt_)
        throw SqliteError("empty statement");
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_)
{
    other.stmt_ = nullptr;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
        fail(db_, "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail(db_, "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_, "cannot bind parameter");
    return *this;
}

bool SqliteStatement::step()
{
    // Returns true for each row and false when done; any other result code throws.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, "statement failed");
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    sqlite3_reset(stmt_);
    // After this every parameter is NULL again until it is bound anew.
    sqlite3_clear_bindings(stmt_);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::text(int column) const
{
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    // The length is read after the text pointer so it matches the UTF-8 form. A NULL column gives
    // an empty string.
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db)
{
    // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the
    // first write.
    db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction()
{
    if (!done_) {
        try {
            // Errors are swallowed because a destructor must not throw. A commit that threw also
            // ends here, because done_ stays false.
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void SqliteTransaction::commit()
{
    db_.exec("COMMIT");
    done_ = true;
}

}  // namespace server
