// Catalog access scopes through real SQL: what a scoped connection reaches, what it is shown, and that a refusal
// leaves nothing behind.
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/transaction/meta_transaction.hpp"
#include "statement_fixture.hpp"

namespace duckdb {
namespace {

//! Catalogs p, q and r, each with schemas main, ab_, ab_1, AB_2, x and cd holding a table t; a connection whose
//! default schema is p.ab_1, ready to take a scope on p
class CatalogAccessScopeTest : public EngineFixture {
protected:
	// Each catalog gets these five schemas on top of the main that Attach makes, so it holds six
	// schemas, each with a table t. The names are quoted so that AB_2 keeps its upper case. The
	// USE runs before any test puts a scope on the connection, because a scope may refuse the
	// lookups that USE makes.
	void SetUp() override {
		for (auto catalog : {"p", "q", "r"}) {
			Attach(catalog);
			for (auto schema : {"ab_", "ab_1", "AB_2", "x", "cd"}) {
				Run(admin, StringUtil::Format("CREATE SCHEMA %s.%s", catalog, Quote(schema)));
				Run(admin, StringUtil::Format("CREATE TABLE %s.%s.t (i INTEGER)", catalog, Quote(schema)));
			}
		}
		Run(scoped, "USE p.ab_1");
	}

	// Every test scopes on p with the prefix ab_. The reference is returned so that a test can add
	// further catalogs to allowed_schemas before it runs anything.
	CatalogAccessScope &ScopeOnP(CatalogAccessScopeType type) {
		return ScopeOn(scoped, type, "p", "ab_");
	}

	// An empty expected error means the statement must succeed. The SQL is streamed into each
	// failure so that a mismatch names its statement.
	void ExpectOutcomes(const vector<Statement> &statements) {
		for (auto &statement : statements) {
			EXPECT_EQ(BinderError(scoped, statement.sql), statement.error) << statement.sql;
		}
	}

	vector<string> ListedSchemas() {
		return Column(scoped, "SELECT database_name || '.' || schema_name FROM duckdb_schemas() ORDER BY 1");
	}

	Connection scoped {db};
};

TEST_F(CatalogAccessScopeTest, SchemaPrefixScope) {
	ScopeOnP(CatalogAccessScopeType::SCHEMA_PREFIX);
	// ab_1 and AB_2 both pass the prefix ab_, so the prefix match ignores letter case. main and cd
	// fail it. Other catalogs are refused with their names lowered, as TEMP and System show, yet a
	// bare expression and a temp table still work.
	ExpectOutcomes({
	    {"SELECT 1 + 1", ""},
	    {"SELECT i FROM t", ""},
	    {"CREATE TABLE p.ab_1.z (i INTEGER)", ""},
	    {"CREATE TABLE p.AB_2.z (i INTEGER)", ""},
	    {"DROP TABLE p.main.t", SchemaOutside("main", "ab_")},
	    {"DROP TABLE IF EXISTS p.main.missing", SchemaOutside("main", "ab_")},
	    {"CREATE TABLE p.cd.z (i INTEGER)", SchemaOutside("cd", "ab_")},
	    {"ALTER TABLE p.cd.t RENAME TO u", SchemaOutside("cd", "ab_")},
	    {"SELECT i FROM q.ab_1.t", CatalogOutside("q", "p")},
	    {"SELECT i FROM \"TEMP\".main.t", CatalogOutside("temp", "p")},
	    {"SELECT i FROM \"System\".main.t", CatalogOutside("system", "p")},
	    {"CREATE TEMP TABLE z (i INTEGER)", ""},
	});
	// q and r lie outside the scope and are left out of the list; system and temp stay in it.
	EXPECT_EQ(Column(scoped, "SELECT database_name FROM duckdb_databases() ORDER BY 1"),
	          (vector<string> {"p", "system", "temp"}));
	// temp is listed as a database, but its schema main lies outside the prefix
	EXPECT_EQ(ListedSchemas(),
	          (vector<string> {"p.AB_2", "p.ab_", "p.ab_1", "system.information_schema", "system.pg_catalog"}));
}

TEST_F(CatalogAccessScopeTest, FurtherCatalogsTurnThePrefixIntoOneSchema) {
	// A further catalog, keyed here as upper-case Q, narrows p to the one schema the prefix names
	// exactly. ab_ and AB_ pass, ab_1 no longer does, and q admits only x, matched without case.
	ScopeOnP(CatalogAccessScopeType::SCHEMA_PREFIX).allowed_schemas["Q"] = {"x"};
	// The default moves to ab_, which the narrowed scope still admits, unlike ab_1.
	Run(scoped, "USE p.ab_");
	ExpectOutcomes({
	    {"CREATE TABLE p.AB_.z (i INTEGER)", ""},
	    {"CREATE TABLE p.ab_1.z (i INTEGER)", SchemaOutside("ab_1", "ab_")},
	    {"CREATE TABLE q.X.z (i INTEGER)", ""},
	    {"DROP TABLE q.main.t", SchemaOutside("main", "ab_")},
	    {"SELECT i FROM r.x.t", CatalogOutside("r", "p")},
	});
	// The listing holds exactly the admitted schemas plus the two system schemas.
	EXPECT_EQ(ListedSchemas(), (vector<string> {"p.ab_", "q.x", "system.information_schema", "system.pg_catalog"}));
}

TEST_F(CatalogAccessScopeTest, FullCatalogScope) {
	// Under FULL_CATALOG every schema of p is reached, main and cd included. The test also expects
	// q.main to take a new table even though only x is named for q; r stays refused.
	ScopeOnP(CatalogAccessScopeType::FULL_CATALOG).allowed_schemas["q"] = {"x"};
	ExpectOutcomes({
	    {"CREATE TABLE p.cd.z (i INTEGER)", ""},
	    {"DROP TABLE p.main.t", ""},
	    {"CREATE TABLE q.main.z (i INTEGER)", ""},
	    {"SELECT i FROM r.x.t", CatalogOutside("r", "p")},
	});
	// Presence is checked one schema at a time rather than by comparing the whole listing, which
	// also holds the system schemas.
	auto schemas = ListedSchemas();
	for (auto schema : {"p.main", "p.ab_", "p.ab_1", "p.AB_2", "p.x", "p.cd", "q.main", "q.cd"}) {
		EXPECT_NE(std::find(schemas.begin(), schemas.end(), schema), schemas.end()) << schema;
	}
}

TEST_F(CatalogAccessScopeTest, GetDatabasesFillsTheMaximumWithVisibleDatabasesOnly) {
	// These eight catalogs lie outside the scope, so a maximum counted before filtering would be
	// spent on them instead of on visible databases.
	for (idx_t i = 0; i < 8; i++) {
		Attach("hidden" + std::to_string(i));
	}
	ScopeOnP(CatalogAccessScopeType::FULL_CATALOG);
	struct Case {
		optional_idx maximum;
		vector<string> expected;
	};
	// Each case expects min(n, 3) visible names: none for 0, system alone for 1, system and temp
	// for 2. An unset maximum gives the same three as 3.
	const vector<Case> cases {
	    {optional_idx(0), {}},
	    {optional_idx(1), {"system"}},
	    {optional_idx(2), {"system", "temp"}},
	    {optional_idx(3), {"p", "system", "temp"}},
	    {optional_idx(), {"p", "system", "temp"}},
	};
	auto &context = *scoped.context;
	for (auto &test_case : cases) {
		vector<string> names;
		for (auto &database : DatabaseManager::Get(context).GetDatabases(context, test_case.maximum)) {
			names.push_back(database->GetName());
		}
		// The trace prints the maximum, or "unset" when it has no index.
		EXPECT_EQ(names, test_case.expected)
		    << (test_case.maximum.IsValid() ? std::to_string(test_case.maximum.GetIndex()) : "unset");
	}
}

TEST_F(CatalogAccessScopeTest, RefusalsRegisterNothingWithTheTransaction) {
	ScopeOnP(CatalogAccessScopeType::FULL_CATALOG);
	// Under tenant 42, a catalog carrying tenant 7's prefix is refused just as q, which lies
	// outside the scope, is.
	Attach("__QM_u7__other");
	ClientData::Get(*scoped.context).tenant.tenant_id = "42";
	auto &context = *scoped.context;
	// An explicit transaction keeps one MetaTransaction across the calls below, so its referenced
	// databases can be inspected after each lookup.
	scoped.BeginTransaction();
	auto &databases = DatabaseManager::Get(context);
	for (auto refused : {"q", "__QM_u7__other"}) {
		EXPECT_THROW(databases.GetDatabase(context, refused), BinderException) << refused;
		// A refused lookup must not leave the catalog registered with the transaction.
		EXPECT_FALSE(MetaTransaction::Get(context).GetReferencedDatabase(refused)) << refused;
	}
	// The admitted catalog p, by contrast, is registered, which shows the check reads the same
	// transaction.
	EXPECT_TRUE(databases.GetDatabase(context, "p"));
	EXPECT_TRUE(MetaTransaction::Get(context).GetReferencedDatabase("p"));
	scoped.Rollback();
}

} // namespace
} // namespace duckdb
