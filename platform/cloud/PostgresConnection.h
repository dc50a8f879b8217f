#pragma once
// One connection to a PostgreSQL server with a deadline on every step: connecting and each
// statement give up after their time-out even when the server stops answering, and the server
// is also told to cancel statements that run longer (statement_timeout). Not thread-safe: one
// thread uses a connection at a time.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class PostgresError : public std::runtime_error {
public:
    enum class Kind {
        statement,   // the server refused the statement; the connection is still good
        connection,  // the connection failed or was lost
        timeout,     // a deadline passed; the connection is given up
    };

    explicit PostgresError(const std::string& text, Kind kind = Kind::statement, std::string sqlState = {})
        : std::runtime_error(text), kind_(kind), sqlState_(std::move(sqlState)) {}

    Kind kind() const noexcept { return kind_; }
    // The server's five-character SQLSTATE for refused statements ("42P01"); empty otherwise.
    const std::string& sqlState() const noexcept { return sqlState_; }

private:
    Kind kind_;
    std::string sqlState_;
};

struct PostgresTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds statement{5000};
};

class PostgresConnection {
public:
    using Row = std::vector<std::optional<std::string>>;

    // Connects with a libpq connection string. Throws PostgresError; the text never repeats the
    // connection string, which may hold a password.
    PostgresConnection(const std::string& connectionString, PostgresTimeouts timeouts = {});
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement with its parameters sent apart from the SQL text ($1, $2, ...); returns
    // the rows of its result as text (nullopt for NULL). Throws PostgresError.
    std::vector<Row> exec(std::string_view sql, const std::vector<std::string>& params = {});

    // Like exec(), through a statement prepared once per connection under `name`: later calls
    // skip the server's parsing and planning. `sql` must be the same text on every call.
    std::vector<Row> execPrepared(const std::string& name, std::string_view sql,
                                  const std::vector<std::string>& params = {});

    // Runs constant SQL that may hold several statements and takes no parameters. Throws PostgresError.
    void execScript(std::string_view sql);

    // False once the connection has failed or timed out; it is then of no further use.
    bool usable() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
