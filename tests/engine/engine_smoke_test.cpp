// The engine as built here: plain SQL and the catalog functions that need the statically linked core functions.
#include "engine_fixture.hpp"

namespace duckdb {
namespace {

using EngineSmoke = EngineFixture;

TEST_F(EngineSmoke, CreatesInsertsAndSelects) {
	Run(admin, "CREATE TABLE items (id INTEGER, name VARCHAR)");
	Run(admin, "INSERT INTO items VALUES (1, 'one'), (2, 'two')");
	EXPECT_EQ(Column(admin, "SELECT name FROM items ORDER BY id"), (vector<string> {"one", "two"}));
}

TEST_F(EngineSmoke, ListsTablesThroughCatalogFunctions) {
	Run(admin, "CREATE TABLE items (id INTEGER)");
	EXPECT_EQ(Column(admin, "SELECT table_name FROM duckdb_tables()"), vector<string> {"items"});
	EXPECT_EQ(Column(admin, "SELECT table_name FROM information_schema.tables"), vector<string> {"items"});
}

} // namespace
} // namespace duckdb
