/*
 * Drives libpq through its non-blocking calls and sleeps in poll between them, so each of these
 * waits ends at a deadline. Connecting steps libpq's polling state; a statement is sent, flushed
 * and then read until no result is left, which frees the connection for the next one. The public
 * methods refuse an unusable connection, set one deadline, send, and leave the rest to finish(). A
 * lost connection or a passed deadline clears the usable flag for good, while a refused statement
 * leaves it set.
 */
#include "platform/cloud/PostgresConnection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <libpq-fe.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string lastError(PGconn* conn) {
    std::string text = conn ? PQerrorMessage(conn) : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "the cloud database did not answer" : text;
}

}  // namespace

struct PostgresConnection::Impl {
    PGconn* conn = nullptr;
    PostgresTimeouts timeouts;
    // Set once connecting has succeeded and cleared by a failure or time-out; nothing sets it
    // again after that.
    bool usable = false;
    std::set<std::string, std::less<>> prepared;

    // Also runs when connecting throws, because impl_ is already built by then, so a half-open
    // handle is still closed.
    ~Impl() {
        if (conn) PQfinish(conn);
    }

    // Gives the connection up before throwing. After a time-out a reply may still be on its way,
    // and a later statement could otherwise take it for its own.
    [[noreturn]] void fail(const std::string& text, PostgresError::Kind kind = PostgresError::Kind::connection) {
        usable = false;
        throw PostgresError(text, kind);
    }
    [[noreturn]] void timedOut(const char* text) { fail(text, PostgresError::Kind::timeout); }

    // Waits until the socket is ready or the deadline passes; true when ready.
    bool waitSocket(bool forRead, bool forWrite, Clock::time_point deadline) {
        // Asked for on each call, since libpq may change sockets while it tries several addresses.
        const int fd = PQsocket(conn);
        if (fd < 0) return false;
        pollfd p{fd, static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)), 0};
        for (;;) {
            // Worked out again on each turn, so a wait broken by a signal goes on with only the
            // time left. Fractions are cut: 0.4 ms counts as passed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            const int n = ::poll(&p, 1, static_cast<int>(left));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    void connect(const std::string& connectionString) {
        char* parseError = nullptr;
        PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &parseError);
        if (parseError) PQfreemem(parseError);  // may quote the string itself, so it is not shown
        if (!options) throw PostgresError("The cloud database setting is not a valid connection string.");

        std::vector<std::string> keys, values;
        std::string serverOptions;
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (!o->val) continue;
            const std::string key = o->keyword;
            if (key == "options") {
                serverOptions = o->val;
            } else if (key != "connect_timeout" && key != "client_encoding") {
                keys.push_back(key);
                values.emplace_back(o->val);
            }
        }
        PQconninfoFree(options);
        // Whole seconds, rounded up and at least 2: 5000 ms gives 5, 5001 ms gives 6 and 500 ms
        // gives 2.
        const auto connectSec = std::max<long long>(2, (timeouts.connect.count() + 999) / 1000);
        keys.emplace_back("connect_timeout");
        values.push_back(std::to_string(connectSec));
        keys.emplace_back("client_encoding");
        values.emplace_back("UTF8");
        // The caller's own options are kept, with this limit after them so that it wins over a
        // statement_timeout given there: "-c geqo=off" becomes "-c geqo=off -c
        // statement_timeout=5000".
        keys.emplace_back("options");
        values.push_back(serverOptions + (serverOptions.empty() ? "" : " ") +
                         "-c statement_timeout=" + std::to_string(timeouts.statement.count()));

        // These pointers borrow from keys and values, so they are taken only once both lists are
        // complete; a later push_back could move the strings.
        std::vector<const char*> k, v;
        for (size_t i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].c_str());
            v.push_back(values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);

        const auto deadline = Clock::now() + timeouts.connect;
        conn = PQconnectStartParams(k.data(), v.data(), 0);
        if (!conn) fail("Out of memory connecting to the cloud database.");
        if (PQstatus(conn) == CONNECTION_BAD) fail(lastError(conn));
        // Server notices are not for the user's terminal.
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED) fail(lastError(conn));
            if (!waitSocket(state == PGRES_POLLING_READING, state == PGRES_POLLING_WRITING, deadline))
                timedOut("Timed out connecting to the cloud database.");
            state = PQconnectPoll(conn);
        }
        if (PQsetnonblocking(conn, 1) != 0) fail(lastError(conn));
        usable = true;
    }

    // Flushes the sent query, then collects every result until the server is done.
    std::vector<Row> finish(Clock::time_point deadline) {
        for (;;) {
            const int r = PQflush(conn);
            if (r == 0) break;
            if (r < 0) fail(lastError(conn));
            // Waits for reading as well: a server stuck sending its own output may take no more of
            // the query until that is read, and both sides would wait on each other.
            if (!waitSocket(true, true, deadline)) timedOut("Timed out waiting for the cloud database.");
            if (!PQconsumeInput(conn)) fail(lastError(conn));
        }
        std::vector<Row> rows;
        std::optional<std::string> error;
        std::string sqlState;
        // Goes on to the null result even after an error, since libpq accepts no new command
        // before that. Of several row sets the last is returned, of several errors the first.
        for (;;) {
            while (PQisBusy(conn)) {
                if (!waitSocket(true, false, deadline)) timedOut("Timed out waiting for the cloud database.");
                if (!PQconsumeInput(conn)) fail(lastError(conn));
            }
            PGresult* result = PQgetResult(conn);
            if (!result) break;
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_TUPLES_OK) {
                rows.clear();
                const int n = PQntuples(result), m = PQnfields(result);
                for (int i = 0; i < n; ++i) {
                    Row row;
                    for (int j = 0; j < m; ++j) {
                        if (PQgetisnull(result, i, j)) row.emplace_back(std::nullopt);
                        else row.emplace_back(std::string(PQgetvalue(result, i, j), PQgetlength(result, i, j)));
                    }
                    rows.push_back(std::move(row));
                }
            } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && !error) {
                std::string text = PQresultErrorMessage(result);
                while (!text.empty() && text.back() == '\n') text.pop_back();
                error = text.empty() ? "The cloud database refused the statement." : text;
                if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) sqlState = state;
            }
            PQclear(result);
        }
        // A server that shuts down can send an error and then close. The lost connection decides
        // the kind, while the server's text and SQLSTATE are kept.
        if (PQstatus(conn) == CONNECTION_BAD) {
            usable = false;
            if (error) throw PostgresError(*error, PostgresError::Kind::connection, sqlState);
            fail(lastError(conn));
        }
        if (error) throw PostgresError(*error, PostgresError::Kind::statement, sqlState);
        return rows;
    }

    // The result points into params, which must stay alive and unchanged until the statement is
    // sent. Callers run this before sending, so a refused text leaves the connection usable.
    static std::vector<const char*> values(const std::vector<std::string>& params) {
        std::vector<const char*> out;
        for (const auto& p : params) {
            // libpq sends parameters as C strings: a NUL would silently cut the text short.
            if (p.find('\0') != std::string::npos)
                throw PostgresError("A text with a NUL character cannot be stored in the cloud database.");
            out.push_back(p.c_str());
        }
        return out;
    }
};

PostgresConnection::PostgresConnection(const std::string& connectionString, PostgresTimeouts timeouts)
    : impl_(std::make_unique<Impl>()) {
    impl_->timeouts = timeouts;
    impl_->connect(connectionString);
}

PostgresConnection::~PostgresConnection() = default;

// libpq knows nothing of the deadlines kept here and may still report OK after one has passed; the
// flag covers that case.
bool PostgresConnection::usable() const { return impl_->usable && PQstatus(impl_->conn) == CONNECTION_OK; }

std::vector<PostgresConnection::Row> PostgresConnection::exec(std::string_view sql,
                                                              const std::vector<std::string>& params) {
    if (!usable()) throw PostgresError("The cloud database connection is closed.", PostgresError::Kind::connection);
    const auto values = Impl::values(params);
    const auto deadline = Clock::now() + impl_->timeouts.statement;
    const std::string text(sql);
    if (!PQsendQueryParams(impl_->conn, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        impl_->fail(lastError(impl_->conn));
    return impl_->finish(deadline);
}

std::vector<PostgresConnection::Row> PostgresConnection::execPrepared(const std::string& name, std::string_view sql,
                                                                      const std::vector<std::string>& params) {
    if (!usable()) throw PostgresError("The cloud database connection is closed.", PostgresError::Kind::connection);
    const auto values = Impl::values(params);
    // One deadline covers both preparing and running: if preparing takes 2 of 5 seconds, 3 are
    // left for the run.
    const auto deadline = Clock::now() + impl_->timeouts.statement;
    if (!impl_->prepared.contains(name)) {
        const std::string text(sql);
        if (!PQsendPrepare(impl_->conn, name.c_str(), text.c_str(), 0, nullptr)) impl_->fail(lastError(impl_->conn));
        impl_->finish(deadline);
        // Recorded only after the server has accepted it, so a refused statement is prepared again
        // on the next call. The set goes with the connection, as prepared statements do.
        impl_->prepared.insert(name);
    }
    if (!PQsendQueryPrepared(impl_->conn, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                             nullptr, 0))
        impl_->fail(lastError(impl_->conn));
    return impl_->finish(deadline);
}

void PostgresConnection::execScript(std::string_view sql) {
    if (!usable()) throw PostgresError("The cloud database connection is closed.", PostgresError::Kind::connection);
    const auto deadline = Clock::now() + impl_->timeouts.statement;
    const std::string text(sql);
    // The simple query protocol takes several statements in one text. The server runs them as one
    // transaction unless the script has transaction commands of its own, and one deadline covers
    // them all.
    if (!PQsendQuery(impl_->conn, text.c_str())) impl_->fail(lastError(impl_->conn));
    impl_->finish(deadline);
}
