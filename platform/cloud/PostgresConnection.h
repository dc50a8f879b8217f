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
    using std::runtime_error::runtime_error;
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

    // Runs constant SQL that may hold several statements and takes no parameters. Throws PostgresError.
    void execScript(std::string_view sql);

    // False once the connection has failed or timed out; it is then of no further use.
    bool usable() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
