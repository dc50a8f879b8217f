#include "platform/cloud/CloudSql.h"

namespace CloudSql {

// The advisory lock keeps two first connections from racing on CREATE ... IF NOT EXISTS.
const char* const createSchema = R"SQL(
BEGIN;
SELECT pg_advisory_xact_lock(4785301175);
CREATE TABLE IF NOT EXISTS cloud_records (
    record_name text PRIMARY KEY,
    record_type text NOT NULL,
    saved_at    timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE IF NOT EXISTS cloud_record_fields (
    record_name text NOT NULL REFERENCES cloud_records (record_name) ON DELETE CASCADE,
    field_name  text NOT NULL,
    field_value text NOT NULL,
    PRIMARY KEY (record_name, field_name)
);
CREATE TABLE IF NOT EXISTS leaderboard_scores (
    score_id       bigserial PRIMARY KEY,
    leaderboard_id text NOT NULL,
    player_name    text NOT NULL,
    score          bigint NOT NULL,
    context        bigint NOT NULL CHECK (context >= 0),
    submitted_at   timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS leaderboard_scores_by_board ON leaderboard_scores (leaderboard_id, score DESC);
COMMIT;
)SQL";

const char* const insertRecord = R"SQL(
WITH saved AS (
    INSERT INTO cloud_records (record_name, record_type) VALUES ($1, $2) RETURNING record_name
)
INSERT INTO cloud_record_fields (record_name, field_name, field_value)
SELECT saved.record_name, f.key, f.value FROM saved, jsonb_each_text($3::jsonb) AS f
)SQL";

const char* const insertScore = R"SQL(
INSERT INTO leaderboard_scores (leaderboard_id, player_name, score, context) VALUES ($1, $2, $3::bigint, $4::bigint)
)SQL";

}  // namespace CloudSql
