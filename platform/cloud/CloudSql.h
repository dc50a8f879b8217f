#pragma once
// Every SQL text of the cloud layer. Values always travel as parameters ($1, $2, ...), never
// inside these texts.
namespace CloudSql {

// The layout these texts expect; kept in cloud_schema_version so later layouts can migrate.
inline constexpr int schemaVersion = 1;

// One row: whether every table and index exists (tables, then indexes). Needs no right beyond
// connecting, so a player role that may not create anything can check before it writes.
extern const char* const lookUpSchema;
// One row: the stored layout version (0 for tables made before versions were kept).
extern const char* const readSchemaVersion;

// Creates what is missing and upgrades older tables, under a lock so that first connections do
// not race; needs the rights of the role that owns the tables.
extern const char* const createOrMigrateSchema;

// $1 record name, $2 record type, $3 the fields as one JSON object of texts, $4 the record's key
// ('' for none). A record with the same type and key is updated in place and keeps its name.
extern const char* const upsertRecord;

// $1 the leaderboard ids as a JSON array of texts, $2 player name, $3 score, $4 context, $5 the
// raid's UTC date, $6 the submission's id; the same submission is stored once per board.
extern const char* const insertScore;

// $1 leaderboard id, $2 UTC date, $3 row count: the day's best scores, earliest first on ties.
extern const char* const topScoresOfDay;

}  // namespace CloudSql
