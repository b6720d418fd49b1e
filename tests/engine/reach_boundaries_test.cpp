// A connection that a scope admits to part of a catalog, or that acts for a tenant, reaches nothing past that part:
// it cannot replace or detach the whole catalog, schemas named like the engine's own give it no way out, a catalog it
// is refused never hides a schema it may reach, listings filter instead of failing, and no error names a catalog
// closed to it. A refused statement changes nothing.
#include "statement_fixture.hpp"

#include <filesystem>

namespace duckdb {
namespace {

//! Catalogs p and q, each with schemas main, ab_1 and cd holding a table t whose one row names its schema
class ReachBoundariesTest : public StatementFixture {
protected:
	void SetUp() override {
		for (auto catalog : {"p", "q"}) {
			Run(admin, StringUtil::Format("ATTACH ':memory:' AS %s", catalog));
			for (auto schema : {"main", "ab_1", "cd"}) {
				CreateTable(catalog, schema);
			}
		}
	}

	//! Creates the schema unless it exists, with a table t whose one row, origin, is "catalog.schema"
	void CreateTable(const string &catalog, const string &schema) {
		auto qualified = Quote(catalog) + "." + Quote(schema);
		Run(admin, "CREATE SCHEMA IF NOT EXISTS " + qualified);
		Run(admin, "CREATE TABLE " + qualified + ".t AS SELECT " + Literal(catalog + "." + schema) + " AS origin");
	}

	//! A connection whose default schema is use (none when empty), under a scope on p with the prefix ab_
	unique_ptr<Connection> ScopedConnection(CatalogAccessScopeType type, const string &use = "p.ab_1") {
		auto connection = make_uniq<Connection>(db);
		if (!use.empty()) {
			Run(*connection, "USE " + use);
		}
		ScopeOn(*connection, type, "p", "ab_");
		return connection;
	}
};

TEST_F(ReachBoundariesTest, ScopeThatAdmitsPartOfACatalogCannotReplaceOrDetachIt) {
	struct Case {
		string trace;
		CatalogAccessScopeType type;
		bool further_catalog;
		vector<string> partly_admitted;
	};
	const vector<Case> cases {
	    {"SCHEMA_PREFIX", CatalogAccessScopeType::SCHEMA_PREFIX, false, {"p", "P"}},
	    {"SCHEMA_PREFIX with q.ab_1", CatalogAccessScopeType::SCHEMA_PREFIX, true, {"p", "q"}},
	    {"FULL_CATALOG with q.ab_1", CatalogAccessScopeType::FULL_CATALOG, true, {"q"}},
	};
	auto replacement = FileLiteral("replacement.db");
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		auto connection = ScopedConnection(test_case.type);
		if (test_case.further_catalog) {
			Scope(*connection).allowed_schemas["q"] = {"ab_1"};
			Run(*connection, "USE q.ab_1");
		}
		for (auto &name : test_case.partly_admitted) {
			ExpectOutcomes(*connection,
			               {
			                   {"ATTACH OR REPLACE " + replacement + " AS " + name, PartlyWithinScope(name)},
			                   {"ATTACH IF NOT EXISTS ':memory:' AS " + name + " (DEFAULT_TABLE 'ab_1.t')",
			                    PartlyWithinScope(name)},
			                   {"DETACH " + name, PartlyWithinScope(name)},
			                   {"DETACH DATABASE IF EXISTS " + name, PartlyWithinScope(name)},
			               });
			// a default table would answer every connection's query of the catalog's bare name
			EXPECT_TRUE(admin.Query("SELECT origin FROM " + name)->HasError()) << name;
		}
	}
	EXPECT_FALSE(std::filesystem::exists(files.path() / "replacement.db"));
}

TEST_F(ReachBoundariesTest, FullCatalogScopeStillReplacesAndDetachesItsCatalog) {
	auto connection = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "");
	Run(*connection, "ATTACH IF NOT EXISTS ':memory:' AS p (DEFAULT_TABLE 'ab_1.t')");
	EXPECT_EQ(Column(admin, "SELECT origin FROM p"), vector<string> {"p.ab_1"});
	Run(*connection, "ATTACH OR REPLACE " + FileLiteral("replacement.db") + " AS p");
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'p'"), vector<string> {"0"});
	Run(*connection, "DETACH p");
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_databases() WHERE database_name = 'p'"), vector<string> {"0"});
}

TEST_F(ReachBoundariesTest, TenantsSharingAReservedCatalogCannotReplaceDetachOrShareIt) {
	const string airport = "__qm_airport_main";
	Attach(airport);
	for (auto tenant_id : {"7", "42"}) {
		CreateTable(airport, "__QM_u" + string(tenant_id) + "__data");
	}
	for (auto tenant_id : {"42", "7"}) {
		SCOPED_TRACE(tenant_id);
		auto tenant = TenantConnection(tenant_id);
		auto own_schema = "__QM_u" + string(tenant_id) + "__data";
		auto &scope =
		    ScopeOn(*tenant, CatalogAccessScopeType::SCHEMA_PREFIX, airport, "__QM_u" + string(tenant_id) + "__");
		// attaching under the reserved name would make the tenant's own catalog, which the scope does not admit
		ExpectOutcomes(*tenant, {
		                            {"ATTACH OR REPLACE " + FileLiteral("replacement.db") + " AS " + Quote(airport),
		                             CatalogOutside("__QM_u" + string(tenant_id) + "__" + airport, airport)},
		                            {"DETACH " + Quote(airport), PartlyWithinScope(airport)},
		                            {"DETACH DATABASE IF EXISTS " + Quote(airport), PartlyWithinScope(airport)},
		                            {"CREATE SCHEMA " + Quote(airport) + ".system",
		                             SchemaOutside("system", scope.schema_prefix)},
		                            {"CREATE SCHEMA " + Quote(airport) + ".\"TEMP\"",
		                             SchemaOutside("TEMP", scope.schema_prefix)},
		                        });
		EXPECT_EQ(Column(*tenant, "SELECT origin FROM " + Quote(airport) + "." + Quote(own_schema) + ".t"),
		          vector<string> {airport + "." + own_schema});
	}
}

TEST_F(ReachBoundariesTest, SchemasNamedLikeTheEnginesOwnGiveNoPass) {
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	ExpectOutcomes(*scoped, {
	                            {"CREATE SCHEMA p.system", SchemaOutside("system", "ab_")},
	                            {"CREATE SCHEMA p.\"TEMP\"", SchemaOutside("TEMP", "ab_")},
	                            {"CREATE SCHEMA IF NOT EXISTS p.temp", SchemaOutside("temp", "ab_")},
	                        });
	CreateTable("p", "system");
	ExpectOutcomes(*scoped, {
	                            {"SELECT origin FROM p.system.t", SchemaOutside("system", "ab_")},
	                            {"INSERT INTO p.system.t VALUES ('scoped')", SchemaOutside("system", "ab_")},
	                            {"DROP SCHEMA p.system CASCADE", SchemaOutside("system", "ab_")},
	                            {"SELECT count(*) FROM information_schema.tables", ""},
	                            {"SELECT count(*) FROM pg_catalog.pg_class", ""},
	                            {"SELECT system.main.abs(-7)", ""},
	                            {"CREATE TEMP TABLE tt AS SELECT 1 AS i", ""},
	                            {"SELECT i FROM temp.main.tt", ""},
	                        });
	EXPECT_EQ(Column(*scoped, "SELECT database_name || '.' || schema_name FROM duckdb_schemas() ORDER BY 1"),
	          (vector<string> {"p.ab_1", "system.information_schema", "system.pg_catalog"}));
	EXPECT_EQ(Column(*scoped, "SELECT table_catalog || '.' || table_schema || '.' || table_name "
	                          "FROM information_schema.tables ORDER BY 1"),
	          (vector<string> {"p.ab_1.t"}));
}

TEST_F(ReachBoundariesTest, RefusedCatalogGivesWayToAReachableSchemaOfTheSameName) {
	CreateTable("p", "q");
	Attach("ab_1");
	auto full = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "p.main");
	EXPECT_EQ(Column(*full, "SELECT origin FROM q.t"), vector<string> {"p.q"});
	Run(*full, "INSERT INTO q.t VALUES ('inserted')");
	Run(*full, "CREATE TABLE q.t2 (i INTEGER)");
	EXPECT_EQ(Column(admin, "SELECT origin FROM p.q.t ORDER BY 1"), (vector<string> {"inserted", "p.q"}));
	EXPECT_EQ(Column(admin, "SELECT origin FROM q.main.t"), vector<string> {"q.main"});
	EXPECT_EQ(Column(admin, "SELECT database_name || '.' || schema_name FROM duckdb_tables() WHERE table_name = 't2'"),
	          vector<string> {"p.q"});

	auto prefix = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	EXPECT_EQ(Column(*prefix, "SELECT origin FROM ab_1.t"), vector<string> {"p.ab_1"});
	Run(*prefix, "CREATE VIEW ab_1.v AS SELECT 1 AS i");
	EXPECT_EQ(Column(admin, "SELECT i FROM p.ab_1.v"), vector<string> {"1"});
	// no schema within the scope answers to these names, so the refusal of the catalog stands
	ExpectOutcomes(*prefix, {
	                            {"SELECT origin FROM ab_1.main.t", CatalogOutside("ab_1", "p")},
	                            {"SELECT origin FROM q.t", CatalogOutside("q", "p")},
	                            {"INSERT INTO q.t VALUES ('x')", CatalogOutside("q", "p")},
	                            {"CREATE TABLE q.t3 (i INTEGER)", CatalogOutside("q", "p")},
	                        });
}

TEST_F(ReachBoundariesTest, DependencyListingsLeaveOutWhatLiesOutsideTheScope) {
	Run(admin, "CREATE SEQUENCE p.ab_1.seq");
	Run(admin, "CREATE TABLE p.ab_1.inside (i INTEGER DEFAULT nextval('p.ab_1.seq'))");
	Run(admin, "CREATE TABLE p.cd.outside (i INTEGER DEFAULT nextval('p.ab_1.seq'))");
	auto oid_of = [&](const string &table) {
		return Column(admin, "SELECT table_oid FROM duckdb_tables() WHERE table_name = " + Literal(table))[0];
	};
	auto inside = oid_of("inside");
	auto outside = oid_of("outside");
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	Connection unscoped(db);
	Run(unscoped, "USE p.ab_1");
	for (auto listing : {"duckdb_dependencies()", "pg_catalog.pg_depend"}) {
		auto sql = StringUtil::Format("SELECT unnest([objid, refobjid]) FROM %s", listing);
		auto all = Column(unscoped, sql);
		auto reachable = Column(*scoped, sql);
		EXPECT_NE(std::find(all.begin(), all.end(), outside), all.end()) << listing;
		EXPECT_NE(std::find(reachable.begin(), reachable.end(), inside), reachable.end()) << listing;
		EXPECT_EQ(std::find(reachable.begin(), reachable.end(), outside), reachable.end()) << listing;
	}
	ExpectOutcomes(*scoped, {{"DROP SEQUENCE p.ab_1.seq CASCADE", SchemaOutside("cd", "ab_")}});
}

TEST_F(ReachBoundariesTest, FileConflictNamesNoCatalogClosedToTheConnection) {
	auto vault = (files.path() / "vault.db").string();
	auto mine = (files.path() / "mine.db").string();
	Run(admin, "ATTACH " + Literal(vault) + " AS \"__QM_u7__vault\"");
	auto tenant = TenantConnection("42");
	Run(*tenant, "ATTACH " + Literal(mine) + " AS mine");
	auto full = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "");
	Scope(*full).physical_catalog = "f";
	auto conflict = [](const string &name, const string &path) {
		return "Unique file handle conflict: Cannot attach \"" + name + "\" - the database file \"" + path +
		       "\" is already attached";
	};
	ExpectOutcomes(*tenant, {
	                            {"ATTACH " + Literal(vault) + " AS foo", conflict("__QM_u42__foo", vault)},
	                            {"ATTACH " + Literal(mine) + " AS foo",
	                             conflict("__QM_u42__foo", mine) + " by database \"__QM_u42__mine\""},
	                        });
	ExpectOutcomes(*full, {{"ATTACH " + Literal(vault) + " AS f", conflict("f", vault)}});
}

} // namespace
} // namespace duckdb
