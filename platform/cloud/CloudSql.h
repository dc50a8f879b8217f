#pragma once
// Every SQL text of the cloud layer. Values always travel as parameters ($1, $2, ...), never
// inside these texts.
namespace CloudSql {

// Creates the tables when missing; safe to run from several connections at once.
extern const char* const createSchema;

// $1 record name, $2 record type, $3 the fields as one JSON object of texts.
extern const char* const insertRecord;

// $1 leaderboard id, $2 player name, $3 score, $4 context.
extern const char* const insertScore;

}  // namespace CloudSql
