/*
 * Holds the SQL of the cloud tables as constant texts. Two reads tell whether the tables and
 * indexes exist and which layout version they have; the script after them creates or upgrades
 * whatever falls short. The other three are single statements with numbered parameters that save a
 * record, save a score and read one day's board. Both saves depend on the script's unique indexes,
 * since PostgreSQL rejects an ON CONFLICT target that no unique index matches.
 */
#include "platform/cloud/CloudSql.h"

namespace CloudSql {

// to_regclass() gives NULL for an unknown name where a direct query would fail, so the row is
// plain true or false. Names are resolved through the search path: tables in a schema outside it
// count as missing.
const char* const lookUpSchema = R"SQL(
SELECT to_regclass('cloud_schema_version') IS NOT NULL
   AND to_regclass('cloud_records') IS NOT NULL
   AND to_regclass('cloud_record_fields') IS NOT NULL
   AND to_regclass('leaderboard_scores') IS NOT NULL
   AND to_regclass('cloud_records_by_key') IS NOT NULL
   AND to_regclass('leaderboard_scores_by_submission') IS NOT NULL
   AND to_regclass('leaderboard_scores_by_day') IS NOT NULL
)SQL";

// max() over an empty table is NULL, which coalesce turns into 0. The statement fails if the table
// itself is missing, so lookUpSchema has to come first.
const char* const readSchemaVersion = "SELECT coalesce(max(version), 0) FROM cloud_schema_version";

// Each object is made only when missing: CREATE ... IF NOT EXISTS would need the right to create
// even when everything exists. Tables from before the version table (version 0) gain the record
// key, the raid date (taken from the submission time, the best that is known) and the
// submission id.
const char* const createOrMigrateSchema = R"SQL(
BEGIN;
SELECT pg_advisory_xact_lock(4785301175);
DO $migrate$
DECLARE
    stored integer;
BEGIN
    IF to_regclass('cloud_schema_version') IS NULL THEN
        CREATE TABLE cloud_schema_version (version integer NOT NULL);
    END IF;
    SELECT coalesce(max(version), 0) INTO stored FROM cloud_schema_version;

    IF to_regclass('cloud_records') IS NULL THEN
        CREATE TABLE cloud_records (
            record_name text PRIMARY KEY,
            record_type text NOT NULL,
            record_key  text,
            saved_at    timestamptz NOT NULL DEFAULT now()
        );
    ELSIF stored < 1 THEN
        ALTER TABLE cloud_records ADD COLUMN IF NOT EXISTS record_key text;
    END IF;
    IF to_regclass('cloud_records_by_key') IS NULL THEN
        CREATE UNIQUE INDEX cloud_records_by_key ON cloud_records (record_type, record_key);
    END IF;

    IF to_regclass('cloud_record_fields') IS NULL THEN
        CREATE TABLE cloud_record_fields (
            record_name text NOT NULL REFERENCES cloud_records (record_name) ON DELETE CASCADE,
            field_name  text NOT NULL,
            field_value text NOT NULL,
            PRIMARY KEY (record_name, field_name)
        );
    END IF;

    IF to_regclass('leaderboard_scores') IS NULL THEN
        CREATE TABLE leaderboard_scores (
            score_id       bigserial PRIMARY KEY,
            leaderboard_id text NOT NULL,
            player_name    text NOT NULL,
            score          bigint NOT NULL,
            context        bigint NOT NULL CHECK (context >= 0),
            raid_date      date NOT NULL,
            submission_id  text,
            submitted_at   timestamptz NOT NULL DEFAULT now()
        );
    ELSIF stored < 1 THEN
        ALTER TABLE leaderboard_scores ADD COLUMN IF NOT EXISTS raid_date date,
                                       ADD COLUMN IF NOT EXISTS submission_id text;
        UPDATE leaderboard_scores SET raid_date = (submitted_at AT TIME ZONE 'UTC')::date WHERE raid_date IS NULL;
        ALTER TABLE leaderboard_scores ALTER COLUMN raid_date SET NOT NULL;
        -- Nothing reads the all-time order; every board is read by day.
        DROP INDEX IF EXISTS leaderboard_scores_by_board;
    END IF;
    IF to_regclass('leaderboard_scores_by_submission') IS NULL THEN
        CREATE UNIQUE INDEX leaderboard_scores_by_submission ON leaderboard_scores (leaderboard_id, submission_id);
    END IF;
    IF to_regclass('leaderboard_scores_by_day') IS NULL THEN
        CREATE INDEX leaderboard_scores_by_day ON leaderboard_scores (leaderboard_id, raid_date, score DESC, score_id);
    END IF;

    IF NOT EXISTS (SELECT 1 FROM cloud_schema_version) THEN
        INSERT INTO cloud_schema_version (version) VALUES (1);
    ELSIF stored < 1 THEN
        UPDATE cloud_schema_version SET version = 1;
    END IF;
END
$migrate$;
COMMIT;
)SQL";

// NULLIF stores an empty key as NULL, and NULLs never collide in the unique index, so records
// without a key are always inserted. On a key conflict, DO UPDATE is needed because RETURNING
// gives no row after DO NOTHING. Saving "r2" with the key of "r1" returns "r1", and the fields are
// merged there.
const char* const upsertRecord = R"SQL(
WITH saved AS (
    INSERT INTO cloud_records AS r (record_name, record_type, record_key) VALUES ($1, $2, NULLIF($4, ''))
    ON CONFLICT (record_type, record_key) DO UPDATE SET saved_at = now()
    RETURNING r.record_name
)
INSERT INTO cloud_record_fields AS f (record_name, field_name, field_value)
SELECT saved.record_name, e.key, e.value FROM saved, jsonb_each_text($3::jsonb) AS e
ON CONFLICT (record_name, field_name) DO UPDATE SET field_value = EXCLUDED.field_value
)SQL";

// Makes one row per array element in a single statement, so the boards are stored together or not
// at all. Sending ["a","b"] again when "a" already has the submission adds just "b".
const char* const insertScore = R"SQL(
INSERT INTO leaderboard_scores (leaderboard_id, player_name, score, context, raid_date, submission_id)
SELECT board, $2, $3::bigint, $4::bigint, $5::date, $6 FROM jsonb_array_elements_text($1::jsonb) AS b (board)
ON CONFLICT (leaderboard_id, submission_id) DO NOTHING
)SQL";

// score_id grows with each insert and so settles ties. The sort matches the index
// leaderboard_scores_by_day, and loadTopScores() reads the columns by position, so their order
// must stay.
const char* const topScoresOfDay = R"SQL(
SELECT player_name, score, context FROM leaderboard_scores
WHERE leaderboard_id = $1 AND raid_date = $2::date
ORDER BY score DESC, score_id
LIMIT $3::bigint
)SQL";

}  // namespace CloudSql
