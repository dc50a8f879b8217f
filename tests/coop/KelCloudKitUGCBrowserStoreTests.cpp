// The raid-map store over a real vault folder and the real PostgreSQL server of the tests.
#include <gtest/gtest.h>

#include <thread>

#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"
#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/window/MainQueue.h"
#include "tests/cloud/LogCapture.h"
#include "tests/cloud/SilentListener.h"
#include "platform/json/StrictJson.h"
#include "tests/cloud/TestDatabase.h"
#include "tests/course/TempFolder.h"

namespace {

namespace Vault = KelUGCVaultStorageV1175;
namespace fs = std::filesystem;
using Store = KelCloudKitUGCBrowserStoreV1175;
using Map = KelUGCRaidMapRecordV1175;

// The text between the vault write and the cloud's answer. The tests use it twice, as the expected
// result of publish() and as the `from` of awaitStatusChange(), so it must match the store's
// status byte for byte: syncing("Pier") gives Saved 'Pier' to Vault · Syncing Cloud….
const std::string syncing(const std::string& title) {
    return "Saved '" + title + "' to Vault \u00B7 Syncing Cloud\u2026";
}

// Runs the main queue until the store's status leaves `from`, for at most 30 s.
std::string awaitStatusChange(Store& store, const std::string& from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The test itself is the main thread here, so results queued by other threads take effect only
    // when this loop drains. The status is compared between drains; when a drain returns 0 the
    // loop sleeps 2 ms instead of spinning. On a timeout the unchanged text is returned, and the
    // caller's comparison then fails showing where the store got stuck.
    while (store.statusMessage() == from && std::chrono::steady_clock::now() < deadline) {
        if (MainQueue::shared().drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return store.statusMessage();
}

// Publishes and runs the main queue until the local save's outcome shows (at most 30 s); returns
// that status. The vault is written off the main thread, so the outcome comes through the queue.
std::string publish(Store& store, const KelUGCRaidMapRecordV1175& map) {
    // Gives the wait below a known starting text, even when the same title is published twice in a
    // row. It also undeploys a deployed map, so this helper does not suit a test that looks at the
    // deployment afterwards. If publishRaidMap() sets an outcome at once, the wait returns it
    // without draining.
    store.clearDeployedMap();  // a status no publication shows
    store.publishRaidMap(map);
    return awaitStatusChange(store, "Cleared custom UGC props");
}

// A map the vault accepts as long as `id` can serve as a file name. The ordering tests rely on its
// creation time, 2026-02-01, and the deployment test on its two placements.
Map customMap(const std::string& id) {
    return Map(id, "Harbor Sweep", "NOVA-7", "Battery Park", "Two barrels by the ferry.",
               {{"h1", "Ferry Barrel", "barrel", 1.5f, 0, -20, 0.3f, 1}, {"h2", "Pier Crate", "crate", -3, 0, -22, 0, 1.1f}},
               3, false, "2026-02-01T08:00:00Z");
}

// Keeps the list's order, so comparing with a literal vector checks order and duplicates as well
// as membership.
std::vector<std::string> ids(const Store& store) {
    std::vector<std::string> out;
    for (const auto& m : store.maps()) out.push_back(m.id);
    return out;
}

TEST(KelUGCBrowserStoreTest, FreshStoreListsTheFlagshipsAfterTheVaultsMaps) {
    TempFolder dir;
    // The test creates only the temporary folder, not the `vault` folder inside it, so a store
    // must also start on a path that does not exist yet. The null pointer means no cloud service.
    auto empty = Store::create(nullptr, dir.path() / "vault", MainQueue::shared());
    EXPECT_EQ(ids(*empty), (std::vector<std::string>{"flagship_6th_ave_mercy_siege", "flagship_coned_blackout_gauntlet",
                                                     "flagship_squall_killbox"}));
    EXPECT_EQ(empty->statusMessage(), "Flagship + Local Vault Ready");
    EXPECT_FALSE(empty->activeDeployedMapID());
    EXPECT_TRUE(empty->activePlacements().empty());

    Vault::saveLocally(customMap("harbor"), dir.path() / "vault");
    // create() has the vault's maps in the list when it returns: nothing drains the queue before
    // the checks. One local map and three flagships make the 4.
    auto withLocal = Store::create(nullptr, dir.path() / "vault", MainQueue::shared());
    EXPECT_EQ(ids(*withLocal).front(), "harbor");
    EXPECT_EQ(withLocal->maps().size(), 4u);
}

TEST(KelUGCBrowserStoreTest, DeployAndClear) {
    TempFolder dir;
    auto store = Store::create(nullptr, dir.path(), MainQueue::shared());
    // Deploying and clearing take effect within the call, which is why this test neither drains
    // nor waits.
    store->deployMapLive(Vault::flagshipRaidPacks()[0]);
    EXPECT_EQ(store->statusMessage(), "Deployed '6th Ave Mercy Hospital Siege' (4 live props on 6th Ave)");
    EXPECT_EQ(store->activeDeployedMapID(), "flagship_6th_ave_mercy_siege");
    EXPECT_EQ(store->activePlacements(), Vault::flagshipRaidPacks()[0].placements);
    store->deployMapLive(customMap("not-listed"));  // need not be among the maps
    EXPECT_EQ(store->statusMessage(), "Deployed 'Harbor Sweep' (2 live props on 6th Ave)");
    // A second deployment replaces the first one's props: 2 remain, not 4 + 2 = 6.
    EXPECT_EQ(store->activePlacements().size(), 2u);
    store->clearDeployedMap();
    EXPECT_EQ(store->statusMessage(), "Cleared custom UGC props");
    EXPECT_FALSE(store->activeDeployedMapID());
    EXPECT_TRUE(store->activePlacements().empty());
}

TEST(KelUGCBrowserStoreTest, PublishingWithoutACloudAccountStaysLocal) {
    TempFolder dir;
    // Two ways to have no account: no service at all, and a service built from default settings.
    // Both must take the local path. The folder is shared, so the second round publishes over the
    // file of the first, and the vault's first map is still `harbor`.
    for (auto cloud : {std::shared_ptr<CloudRecordDatabase>(),
                       std::shared_ptr<CloudRecordDatabase>(std::make_shared<PostgresCloudService>(PostgresCloudSettings{}))}) {
        auto store = Store::create(cloud, dir.path(), MainQueue::shared());
        // The first text after the save is already the final one; no syncing status comes in
        // between.
        EXPECT_EQ(publish(*store, customMap("harbor")),
                  "Published 'Harbor Sweep' to Local Kel Vault (Ready for Dusk Tide)");
        EXPECT_EQ(ids(*store).front(), "harbor");
        EXPECT_FALSE(Vault::loadLocalVault(dir.path()).at(0).syncedToCloudKit);
        EXPECT_EQ(MainQueue::shared().pending(), 0u);  // no completion on its way
    }
}

TEST(KelUGCBrowserStoreTest, LocalSaveFailureIsReported) {
    TempFolder dir;
    auto store = Store::create(nullptr, dir.path(), MainQueue::shared());
    // This id would lead out of the vault folder. The refusal happens inside the call, so the
    // status is read directly, without publish() and its draining.
    store->publishRaidMap(customMap("../outside"));  // refused at once
    EXPECT_EQ(store->statusMessage(), "Save error: The raid map's id cannot be used as a file name in the vault.");
    EXPECT_EQ(store->maps().size(), 3u);
}

TEST(KelUGCBrowserStoreTest, ALocalFlagshipIdReplacesTheBuiltInMap) {
    TempFolder dir;
    auto store = Store::create(nullptr, dir.path(), MainQueue::shared());
    Map mine = customMap("flagship_squall_killbox");
    mine.title = "My Killbox";
    // The list holds one map for an id. The local map takes the flagship's place and moves to the
    // front, and the other two flagships keep their order, so the size stays 3 instead of growing
    // to 4.
    publish(*store, mine);
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"flagship_squall_killbox", "flagship_6th_ave_mercy_siege",
                                                    "flagship_coned_blackout_gauntlet"}));
    EXPECT_EQ(store->maps().front().title, "My Killbox");
}

TEST(KelUGCBrowserStoreTest, AMapTooLargeForTheVaultIsRefusedWithItsReason) {
    TempFolder dir;
    auto store = Store::create(nullptr, dir.path(), MainQueue::shared());
    Map big = customMap("big");
    // The summary alone is as long as the largest allowed file, so with the other fields around it
    // the file must exceed the limit.
    big.summary = std::string(Vault::maxMapFileBytes, 's');
    store->publishRaidMap(big);
    // rfind(text, 0) == 0 tests for a prefix. The size that follows it in the message is left
    // open, so a change in the file's layout does not break the test.
    EXPECT_EQ(store->statusMessage().rfind("Save error: The raid map is too large to save: its file would take ", 0), 0u)
        << store->statusMessage();
    EXPECT_EQ(store->maps().size(), 3u);
    EXPECT_TRUE(Vault::loadLocalVault(dir.path()).empty());
    // Looks at the folder itself as well, since a leftover partial file might not show up as a map
    // in loadLocalVault().
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(KelUGCBrowserStoreTest, PublishingUpdatesTheListInPlaceAndReloadingReadsTheVaultOffTheMainThread) {
    TempFolder dir;
    auto store = Store::create(nullptr, dir.path(), MainQueue::shared());
    Map sneaked = customMap("sneaked");
    sneaked.createdISO = "2026-03-01T00:00:00Z";
    Vault::saveLocally(sneaked, dir.path());  // behind the store's back

    publish(*store, customMap("harbor"));
    const std::vector<std::string> flagships = {"flagship_6th_ave_mercy_siege", "flagship_coned_blackout_gauntlet",
                                                "flagship_squall_killbox"};
    auto expected = flagships;
    expected.insert(expected.begin(), "harbor");
    EXPECT_EQ(ids(*store), expected);  // the vault was not read again

    Map older = customMap("older");
    // The creation times decide the order after the reload, newest first: sneaked (2026-03-01),
    // harbor (2026-02-01), the replacement (2026-01-15), older (2025-01-01). The flagships without
    // a local copy follow.
    older.createdISO = "2025-01-01T00:00:00Z";
    Map replacement = customMap("flagship_coned_blackout_gauntlet");
    replacement.createdISO = "2026-01-15T00:00:00Z";
    publish(*store, older);
    store->reloadAll();
    // Still harbor, older and three flagships: `sneaked` is in the folder but not yet in the list.
    EXPECT_EQ(ids(*store).size(), 5u);  // the read's result comes through the main queue
    // The save and the read may finish in either order, and both must end in the same list. A read
    // that began before this save must not bring back a list without the replacement. The result
    // has six maps, not seven, because the replacement shares a flagship's id.
    store->publishRaidMap(replacement);  // while the read may still be running
    const std::vector<std::string> reloaded = {"sneaked", "harbor", "flagship_coned_blackout_gauntlet", "older",
                                               "flagship_6th_ave_mercy_siege", "flagship_squall_killbox"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the list and not for a status, because two independent results are on their way
    // and a status change would tell of only one.
    while (ids(*store) != reloaded && std::chrono::steady_clock::now() < deadline) {
        if (MainQueue::shared().drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ids(*store), reloaded);
    EXPECT_EQ(store->maps()[2].authorCallsign, "NOVA-7");  // the local copy, not the flagship
}

// Each test starts with an empty schema from DatabaseTest, so the queries below can count rows
// without a filter. Cloud tests that need no running server use plain TEST and are not skipped
// with these.
class KelUGCBrowserStoreCloudTest : public DatabaseTest {};

TEST_F(KelUGCBrowserStoreCloudTest, RepublishingAMapUpdatesItsOneCloudRecord) {
    TempFolder dir;
    auto store = Store::create(std::make_shared<PostgresCloudService>(settings()), dir.path(), MainQueue::shared());
    Map map = customMap("harbor");
    // A publication with a cloud account is awaited in two steps: publish() returns once the vault
    // is written, then awaitStatusChange() waits from exactly that text for the cloud's outcome.
    // These are ASSERTs because the later steps mean nothing if the first record was not stored.
    ASSERT_EQ(publish(*store, map), syncing("Harbor Sweep"));
    ASSERT_EQ(awaitStatusChange(*store, syncing("Harbor Sweep")), "Synced 'Harbor Sweep' live to Cloud Public Vault!");
    map.title = "Harbor Sweep II";
    ASSERT_EQ(publish(*store, map), syncing("Harbor Sweep II"));
    ASSERT_EQ(awaitStatusChange(*store, syncing("Harbor Sweep II")),
              "Synced 'Harbor Sweep II' live to Cloud Public Vault!");
    // The title changed but the id did not, so the second publication must find the first one's
    // record. A new record for each publication would give 2 here.
    EXPECT_EQ(query("SELECT count(*) FROM cloud_records").at(0).at(0), "1");
    const auto title = query("SELECT field_value FROM cloud_record_fields WHERE field_name = 'title'");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0][0], "Harbor Sweep II");
    // The title is stored twice, as a field of its own and inside the JSON payload. An update has
    // to rewrite both, and a single row for each shows that no old value stays beside the new one.
    const auto payload = query("SELECT field_value FROM cloud_record_fields WHERE field_name = 'payloadJSON'");
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_EQ(StrictJson::decodeRecord<Map>(payload[0][0].value()).value().title, "Harbor Sweep II");
}

TEST_F(KelUGCBrowserStoreCloudTest, InvalidUtf8IsRepairedBeforeAnythingIsStoredAndTheStatusSaysSo) {
    TempFolder dir;
    auto store = Store::create(std::make_shared<PostgresCloudService>(settings()), dir.path(), MainQueue::shared());
    Map map = customMap("bad-bytes");
    // Three kinds of damage: a byte that cannot occur in UTF-8, a lead byte followed by a space,
    // and a three-byte character cut off at the end of the string. Each becomes one U+FFFD.
    map.title = "Harbor \xff Sweep";
    map.summary = "Two \xC3 barrels.";
    map.placements[0].label = "Ferry\xE2\x82";
    const std::string repaired = "Harbor \uFFFD Sweep";
    const std::string note = " (unreadable characters replaced with \uFFFD)";
    // The note must follow both texts. It is also part of the `from` of the next wait; without it
    // that wait would return at once.
    EXPECT_EQ(publish(*store, map), syncing(repaired) + note);
    EXPECT_EQ(awaitStatusChange(*store, syncing(repaired) + note),
              "Synced '" + repaired + "' live to Cloud Public Vault!" + note);

    const Map shown = store->maps().front();
    EXPECT_EQ(shown.title, repaired);
    EXPECT_EQ(shown.summary, "Two \uFFFD barrels.");
    EXPECT_EQ(shown.placements[0].label, "Ferry\uFFFD");
    Map stored = Vault::loadLocalVault(dir.path()).at(0);
    // Equality covers the synced mark too, so by the time the final status shows, the vault file
    // and the list must both have been updated.
    EXPECT_EQ(stored, shown);
    EXPECT_EQ(query("SELECT field_value FROM cloud_record_fields WHERE field_name = 'title'").at(0).at(0), repaired);
    Map sent = StrictJson::decodeRecord<Map>(
                   query("SELECT field_value FROM cloud_record_fields WHERE field_name = 'payloadJSON'").at(0).at(0).value())
                   .value();
    // The payload was encoded before the upload succeeded and so lacks the mark that the listed
    // map has by now. Setting it here lets one comparison cover all the other fields.
    sent.syncedToCloudKit = true;
    EXPECT_EQ(sent, shown);
}

TEST_F(KelUGCBrowserStoreCloudTest, PublishedMapLandsInTheDatabaseAndTheVaultFileIsMarkedSynced) {
    TempFolder dir;
    auto cloud = std::make_shared<PostgresCloudService>(settings());
    auto store = Store::create(cloud, dir.path(), MainQueue::shared());
    // The apostrophe has to survive as part of a file name and as a database value; `mapID` below
    // must come back with it unchanged.
    const Map map = customMap("harbor-o'neil");
    EXPECT_EQ(publish(*store, map), syncing("Harbor Sweep"));
    EXPECT_EQ(awaitStatusChange(*store, syncing("Harbor Sweep")), "Synced 'Harbor Sweep' live to Cloud Public Vault!");

    const auto records = query("SELECT record_name, record_type FROM cloud_records");
    ASSERT_EQ(records.size(), 1u);
    const std::string name = records[0][0].value();
    EXPECT_EQ(records[0][1], "KelUGCStageBlueprint");
    // The record's name is not the map's id: it has 36 characters, the length of a UUID in text
    // form, and no lower-case letters.
    ASSERT_EQ(name.size(), 36u);
    EXPECT_EQ(name, [&] {
        std::string upper = name;
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    const auto fields = query(
        "SELECT field_name, field_value FROM cloud_record_fields WHERE record_name = $1 ORDER BY field_name", {name});
    ASSERT_EQ(fields.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"author", "NOVA-7"}, {"district", "Battery Park"}, {"mapID", "harbor-o'neil"}, {"title", "Harbor Sweep"}};
    // `i` walks all five rows, `j` only the four plain fields. With the rows sorted by name the
    // payload comes fourth, so `title` is compared at i = 4 with j = 3.
    for (size_t i = 0, j = 0; i < fields.size(); ++i) {
        if (fields[i][0] == "payloadJSON") {
            const auto payload = StrictJson::decodeRecord<Map>(fields[i][1].value());
            ASSERT_TRUE(payload);
            EXPECT_EQ(*payload, map);  // as passed in: not yet marked synced
            // The payload is JSON on a single line.
            EXPECT_EQ(fields[i][1]->find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(fields[i][0], expected[j].first);
        EXPECT_EQ(fields[i][1], expected[j].second);
        ++j;
    }
    const auto vault = Vault::loadLocalVault(dir.path());
    ASSERT_EQ(vault.size(), 1u);
    EXPECT_TRUE(vault[0].syncedToCloudKit);
    EXPECT_TRUE(store->maps().front().syncedToCloudKit);
}

TEST(KelUGCBrowserStoreCloudFailureTest, AStoppedOrSilentServerEndsInThePendingText) {
    TempFolder dir;
    PostgresCloudSettings stopped;  // a socket folder without a server
    // libpq takes a host that begins with a slash as the folder of a Unix socket. No socket exists
    // there, so connecting fails at once.
    stopped.connectionString = "host=" + dir.path().string() + " port=5432 user=kel dbname=kel";
    SilentListener silent;  // accepts the connection and never answers
    PostgresCloudSettings hanging;
    hanging.connectionString = "host=127.0.0.1 port=" + std::to_string(silent.port()) + " user=kel dbname=kel";
    // This server completes the TCP handshake, so only the service's own time limit ends the
    // attempt. 300 ms keeps the test short.
    hanging.timeouts.connect = std::chrono::milliseconds(300);
    for (const auto& settings : {stopped, hanging}) {
        auto store = Store::create(std::make_shared<PostgresCloudService>(settings), dir.path() / "vault",
                                   MainQueue::shared());
        EXPECT_EQ(publish(*store, customMap("harbor")), syncing("Harbor Sweep"));
        EXPECT_EQ(awaitStatusChange(*store, syncing("Harbor Sweep")),
                  "Saved 'Harbor Sweep' locally (Cloud container pending)");
        // The local copy must outlive the cloud failure and stay unmarked. Both rounds write the
        // same file in the same vault.
        EXPECT_FALSE(Vault::loadLocalVault(dir.path() / "vault").at(0).syncedToCloudKit);
    }
}

TEST(KelUGCBrowserStoreCloudFailureTest, TheServicesReasonIsLoggedWithoutTheConnectionString) {
    TempFolder dir;
    // The capture exists before the store does, so it covers the whole publication. The lines are
    // copied out before it is destroyed and before the checks run.
    auto log = std::make_unique<LogCapture>();
    PostgresCloudSettings stopped;
    stopped.connectionString = "host=" + dir.path().string() + " port=5432 user=kel password=sekrit-42 dbname=kel";
    auto store = Store::create(std::make_shared<PostgresCloudService>(stopped), dir.path() / "vault", MainQueue::shared());
    EXPECT_EQ(publish(*store, customMap("harbor")), syncing("Harbor Sweep"));
    const std::string status = awaitStatusChange(*store, syncing("Harbor Sweep"));
    const auto lines = log->lines();
    log.reset();
    EXPECT_EQ(status, "Saved 'Harbor Sweep' locally (Cloud container pending)");
    // One failed upload gives exactly one line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("RaidMaps: The raid map 'Harbor Sweep' was saved locally only: ", 0), 0u) << lines[0];
    // The reason must stay useful, naming the socket folder that was tried, while the password
    // from the same connection string must not appear.
    EXPECT_NE(lines[0].find(dir.path().string()), std::string::npos) << lines[0];  // the server's socket
    EXPECT_EQ(lines[0].find("sekrit-42"), std::string::npos) << lines[0];
}

TEST(KelUGCBrowserStoreCloudFailureTest, ACompletionAfterTheStoreIsGoneStillMarksTheFile) {
    TempFolder dir;
    // A fake with an immediate, successful completion: only the store's own handling is under test.
    struct Instant : CloudRecordDatabase {
        bool hasIdentity() const override { return true; }
        // Calls `done` on the caller's thread before saveRecord() returns; std::nullopt means no
        // error.
        void saveRecord(CloudRecord, SaveCompletion done) override { done(std::nullopt); }
    };
    auto store = Store::create(std::make_shared<Instant>(), dir.path(), MainQueue::shared());
    ASSERT_EQ(publish(*store, customMap("harbor")), syncing("Harbor Sweep"));  // the record is sent
    // Drops the test's reference after the upload was handed over but before the file is seen as
    // synced. Marking the file must therefore not depend on the store.
    store.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With no store left to ask for a status, the loop polls the file itself. at(0) finds an entry
    // because publish() returned only after the vault was written. The queue is still drained, so
    // that remaining work that comes through it can run.
    while (!Vault::loadLocalVault(dir.path()).at(0).syncedToCloudKit && std::chrono::steady_clock::now() < deadline) {
        MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(Vault::loadLocalVault(dir.path()).at(0).syncedToCloudKit);
}

}  // namespace
