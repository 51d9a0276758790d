/*
 * Runs save() against an in-memory store, once to compare the stored text and once with the store
 * set to fail.
 */
#include "client/services/nebula_config/nebula_config_modification_service.h"

#include <gtest/gtest.h>

#include "client/services/storage/memory_stores.h"

namespace app {
namespace {

TEST(NebulaConfigModificationServiceTest, SavesTheWholeConfigurationUnderOneKey) {
  auto store = std::make_shared<MemorySecureStore>();
  NebulaConfigModificationService service(store);
  NebulaNetwork network("korvane", "lab");
  network.config = nlohmann::ordered_json::parse(R"j({"pki": {"ca": "x"}, "name": "Halcyra Access (Lab)", "b": 1})j");
  service.save(network);
  // The key is spelled out, so a changed constant, which would orphan entries already saved, fails
  // here. The text is compact and keeps the order of the map.
  EXPECT_EQ(store->entries.at("windows_nebulaNetwork"), R"j({"pki":{"ca":"x"},"name":"Halcyra Access (Lab)","b":1})j");
}

TEST(NebulaConfigModificationServiceTest, AStoreFailureRaisesItsMessageElseItsCode) {
  auto store = std::make_shared<MemorySecureStore>();
  store->broken = true;
  NebulaConfigModificationService service(store);
  NebulaNetwork network("korvane", "lab");
  struct Row {
    const char* message;
    const char* expected;
  };
  // With an empty message the error's code, "write", has to take its place.
  for (const Row& row : {Row{"disk full", "disk full"}, Row{"", "write"}}) {
    SCOPED_TRACE(row.expected);
    store->failure_message = row.message;
    try {
      service.save(network);
      FAIL() << "save succeeded on a broken store";
    } catch (const SecureStoreError&) {
      // This handler comes first, so an error that was not translated cannot pass as an AppError.
      FAIL() << "the store's own error escaped";
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), row.expected);
    }
  }
}

}  // namespace
}  // namespace app
