// The scope and the tenant rules hold on every route a statement takes to a catalog or a schema: reads, writes,
// COPY, USE, DDL, ATTACH and DETACH. A refused statement changes nothing.
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/parser/parsed_data/create_schema_info.hpp"
#include "duckdb/parser/parsed_data/drop_info.hpp"
#include "statement_fixture.hpp"

#include <filesystem>

namespace duckdb {
namespace {

//! Catalogs p, q and r, each with schemas main, ab_, ab_1, AB_2, x and cd holding a table t whose one row is 7, the
//! same table in memory.main, and a connection whose default schema is p.ab_1, ready to take a scope on p
class ScopeRoutesTest : public StatementFixture {
protected:
	// Creates t in the default database before attaching p, q and r, so that memory.main.t exists
	// outside every scope. The test on names not given in full needs that table to find, and so do
	// the fresh connections whose search path leads to memory.
	void SetUp() override {
		Run(admin, "CREATE TABLE t AS SELECT 7 AS i");
		for (auto catalog : {"p", "q", "r"}) {
			Run(admin, StringUtil::Format("ATTACH ':memory:' AS %s", catalog));
			for (auto schema : {"main", "ab_", "ab_1", "AB_2", "x", "cd"}) {
				// IF NOT EXISTS is needed because each attached database already has main. Quote
				// keeps names such as AB_2 exactly as written.
				Run(admin, StringUtil::Format("CREATE SCHEMA IF NOT EXISTS %s.%s", catalog, Quote(schema)));
				Run(admin, StringUtil::Format("CREATE TABLE %s.%s.t AS SELECT 7 AS i", catalog, Quote(schema)));
			}
		}
		// rows_file holds one row, i = 1, for the COPY ... FROM statements. The admitted COPY
		// loads it into p.ab_1.t, so the table later holds 1, 7 and 8.
		Run(admin, "COPY (SELECT 1 AS i) TO " + Literal(rows_file));
		// USE runs while the connection has no scope yet. Each test then puts its own scope on
		// this connection, which starts from p.ab_1.
		Run(scoped, "USE p.ab_1");
	}

	// Gives the default as catalog.schema, or an empty string when the query returns no row.
	string CurrentSchema(Connection &connection) {
		auto rows = Column(connection, "SELECT current_database() || '.' || current_schema()");
		return rows.empty() ? "" : rows[0];
	}

	// db belongs to the base fixture, which is built before this member, so the connection can be
	// opened here and used by SetUp.
	Connection scoped {db};
};

TEST_F(ScopeRoutesTest, SchemaPrefixScopeRefusesOtherSchemasOnEveryRoute) {
	ScopeOn(scoped, CatalogAccessScopeType::SCHEMA_PREFIX, "p", "ab_");
	// Each refusal names the schema that was asked for and the prefix. USE p lands on p.main, so
	// it is refused with main.
	auto main = SchemaOutside("main", "ab_");
	auto cd = SchemaOutside("cd", "ab_");
	ExpectOutcomes(scoped, {
	                           {"SELECT i FROM p.main.t", main},
	                           {"SELECT i FROM p.cd.t", cd},
	                           {"INSERT INTO p.cd.t VALUES (1)", cd},
	                           {"INSERT INTO p.ab_1.t SELECT i FROM p.cd.t", cd},
	                           {"UPDATE p.cd.t SET i = 1", cd},
	                           {"DELETE FROM p.main.t", main},
	                           {"COPY p.main.t TO " + Literal(copied_file), main},
	                           {"COPY p.cd.t FROM " + Literal(rows_file), cd},
	                           {"SELECT * FROM pragma_table_info('p.cd.t')", cd},
	                           {"DESCRIBE p.cd.t", cd},
	                           {"SHOW TABLES FROM p.cd", cd},
	                           {"USE p.main", main},
	                           {"USE p", main},
	                           {"SET search_path = 'p.ab_1,p.cd'", cd},
	                           {"CREATE SCHEMA p.zz", SchemaOutside("zz", "ab_")},
	                           {"DROP SCHEMA p.cd CASCADE", cd},
	                           {"DROP SCHEMA IF EXISTS p.zz", SchemaOutside("zz", "ab_")},
	                           {"ALTER TABLE p.cd.t ADD COLUMN j INTEGER", cd},
	                           {"DROP TABLE p.cd.t", cd},
	                           {"CREATE TABLE p.cd.z (i INTEGER)", cd},
	                           {"CREATE VIEW p.cd.v AS SELECT 1", cd},
	                           {"CREATE VIEW p.ab_1.v AS SELECT i FROM p.cd.t", cd},
	                           {"CREATE SEQUENCE p.cd.s", cd},
	                       });
	// The refused COPY TO wrote no file.
	EXPECT_FALSE(std::filesystem::exists(copied_file));
	// The refused USE and SET search_path statements left the default where SetUp put it.
	EXPECT_EQ(CurrentSchema(scoped), "p.ab_1");
}

TEST_F(ScopeRoutesTest, SchemaChangesThroughTheCatalogItselfAreRefusedToo) {
	ScopeOn(scoped, CatalogAccessScopeType::SCHEMA_PREFIX, "p", "ab_");
	auto before = Snapshot();
	auto &context = *scoped.context;
	// The catalog calls below bypass the binder and need an open transaction. The Commit
	// afterwards would make any change permanent, so an unchanged snapshot shows the refusals
	// changed nothing.
	scoped.BeginTransaction();
	auto &catalog = Catalog::GetCatalog(context, "p");
	CreateSchemaInfo create_info;
	create_info.schema = "zz";
	// The test expects Catalog::CreateSchema itself to throw a BinderException for a schema
	// outside the prefix.
	EXPECT_THROW(catalog.CreateSchema(context, create_info), BinderException);
	DropInfo drop_info;
	drop_info.type = CatalogType::SCHEMA_ENTRY;
	drop_info.name = "cd";
	// With cascade set, the table t inside cd cannot be what stops the drop; only the scope can.
	drop_info.cascade = true;
	EXPECT_THROW(catalog.DropEntry(context, drop_info), BinderException);
	scoped.Commit();
	EXPECT_EQ(Snapshot(), before);
}

TEST_F(ScopeRoutesTest, SchemaPrefixScopeLeavesItsOwnAndTheSpecialSchemasOpen) {
	ScopeOn(scoped, CatalogAccessScopeType::SCHEMA_PREFIX, "p", "ab_");
	// The bare t and ab_1.t resolve through the default p.ab_1. The test expects AB_2 to pass
	// under the prefix ab_, and the quoted "ab_1" to count as ab_1.
	for (auto table : {"t", "p.ab_1.t", "p.AB_2.t", "p.ab_.t", "ab_1.t", "p.\"ab_1\".t"}) {
		EXPECT_EQ(Column(scoped, StringUtil::Format("SELECT i FROM %s", table)), vector<string> {"7"}) << table;
	}
	ExpectOutcomes(scoped, {
	                           {"INSERT INTO p.ab_1.t VALUES (8)", ""},
	                           {"UPDATE p.AB_2.t SET i = 9", ""},
	                           {"DELETE FROM p.ab_.t", ""},
	                           {"COPY p.ab_1.t TO " + Literal(copied_file), ""},
	                           {"COPY p.ab_1.t FROM " + Literal(rows_file), ""},
	                           {"SELECT * FROM pragma_table_info('p.ab_1.t')", ""},
	                           {"CREATE SCHEMA p.ab_new", ""},
	                           {"CREATE TABLE p.ab_new.z AS SELECT 1 AS i", ""},
	                           {"ALTER TABLE p.ab_new.z ADD COLUMN j INTEGER", ""},
	                           {"CREATE VIEW p.ab_new.v AS SELECT i FROM p.ab_1.t", ""},
	                           {"DROP SCHEMA p.ab_new CASCADE", ""},
	                           {"USE p.AB_2", ""},
	                           {"USE p.ab_1", ""},
	                           {"SELECT count(*) FROM information_schema.tables", ""},
	                           {"SELECT count(*) FROM pg_catalog.pg_namespace", ""},
	                           {"SELECT system.main.abs(-7)", ""},
	                           {"CREATE TEMP TABLE tt AS SELECT 1 AS i", ""},
	                           {"SELECT i FROM temp.main.tt", ""},
	                           {"SELECT i FROM tt", ""},
	                       });
	// The inserted 8 and the copied-in 1 join the original 7.
	EXPECT_EQ(Column(admin, "SELECT i FROM p.ab_1.t ORDER BY i"), (vector<string> {"1", "7", "8"}));
	EXPECT_EQ(Column(admin, "SELECT i FROM p.AB_2.t"), vector<string> {"9"});
	// The admitted DELETE emptied p.ab_.t.
	EXPECT_TRUE(Column(admin, "SELECT i FROM p.ab_.t").empty());
	EXPECT_TRUE(std::filesystem::exists(copied_file));
}

TEST_F(ScopeRoutesTest, FurtherCatalogsAdmitOnlyTheirListedSchemas) {
	// q is admitted only for its schema x. q.main is refused with the same message as a schema
	// outside the prefix, and r, absent from the map, is refused as a catalog.
	ScopeOn(scoped, CatalogAccessScopeType::SCHEMA_PREFIX, "p", "ab_").allowed_schemas["q"] = {"x"};
	// Moves the default to p.ab_, which stays admitted. p.ab_1, the default set in SetUp, is
	// refused below.
	Run(scoped, "USE p.ab_");
	ExpectOutcomes(scoped, {
	                           {"SELECT i FROM p.ab_1.t", SchemaOutside("ab_1", "ab_")},
	                           {"SELECT i FROM q.main.t", SchemaOutside("main", "ab_")},
	                           {"INSERT INTO q.main.t VALUES (1)", SchemaOutside("main", "ab_")},
	                           {"USE q.main", SchemaOutside("main", "ab_")},
	                           {"SELECT i FROM r.x.t", CatalogOutside("r", "p")},
	                           {"SELECT i FROM p.ab_.t", ""},
	                           {"SELECT i FROM q.x.t", ""},
	                           {"INSERT INTO q.x.t VALUES (1)", ""},
	                       });
}

TEST_F(ScopeRoutesTest, SearchPathPassesOverCatalogsAndSchemasOutsideTheScope) {
	for (auto type : {CatalogAccessScopeType::SCHEMA_PREFIX, CatalogAccessScopeType::FULL_CATALOG}) {
		// Label that tells the two rounds apart in failure messages.
		auto trace = type == CatalogAccessScopeType::SCHEMA_PREFIX ? "SCHEMA_PREFIX" : "FULL_CATALOG";
		// a new connection's search path leads to the default database, memory, which the scope does not admit
		Connection fresh(db);
		ScopeOn(fresh, type, "p", "ab_");
		// A query that names no table runs even though the search path leads to a database outside
		// the scope.
		EXPECT_EQ(Column(fresh, "SELECT 1 + 1"), vector<string> {"2"}) << trace;
		// A prepared statement binds and executes in separate steps; both must succeed with the
		// search path outside the scope.
		auto prepared = fresh.Prepare("SELECT $1::INTEGER + 1");
		ASSERT_FALSE(prepared->HasError()) << trace << ": " << prepared->GetError();
		auto result = prepared->Execute(1);
		ASSERT_FALSE(result->HasError()) << trace << ": " << result->GetError();
		EXPECT_EQ(result->Fetch()->GetValue(0, 0).ToString(), "2") << trace;
		EXPECT_EQ(Column(fresh, "SELECT i FROM p.ab_1.t"), vector<string> {"7"}) << trace;
		// Both scope types refuse any catalog other than p.
		EXPECT_EQ(BinderError(fresh, "SELECT i FROM q.ab_1.t"), CatalogOutside("q", "p")) << trace;
	}
}

TEST_F(ScopeRoutesTest, NameNotGivenInFullNeverResolvesOutsideTheScope) {
	Connection fresh(db);
	// A prefix scope on memory does not admit memory.main, so the unqualified t in memory.main
	// lies outside it.
	ScopeOn(fresh, CatalogAccessScopeType::SCHEMA_PREFIX, "memory", "ab_");
	ScopeOn(scoped, CatalogAccessScopeType::SCHEMA_PREFIX, "p", "ab_");
	struct Case {
		// Holds a reference; fresh and scoped both outlive the loop that uses it.
		Connection &connection;
		string sql;
	};
	// t exists in memory.main and in p.cd, and nowhere within the scopes
	for (auto &test_case : vector<Case> {{fresh, "SELECT i FROM t"}, {scoped, "SELECT i FROM cd.t"}}) {
		auto result = test_case.connection.Query(test_case.sql);
		ASSERT_TRUE(result->HasError()) << test_case.sql;
		// The test expects the ordinary missing-table catalog error, not a scope refusal that
		// would name the schema where t exists.
		EXPECT_EQ(result->GetErrorType(), ExceptionType::CATALOG) << test_case.sql;
		EXPECT_TRUE(StringUtil::StartsWith(result->GetErrorObject().RawMessage(), "Table with name t does not exist!"))
		    << test_case.sql << ": " << result->GetError();
	}
}

TEST_F(ScopeRoutesTest, FullCatalogAndNoScopeRefuseNoSchema) {
	// FULL_CATALOG admits the whole of p even though a prefix is given; other catalogs are still
	// refused.
	ScopeOn(scoped, CatalogAccessScopeType::FULL_CATALOG, "p", "ab_");
	ExpectOutcomes(scoped, {
	                           {"SELECT i FROM p.main.t", ""},
	                           {"UPDATE p.cd.t SET i = 1", ""},
	                           {"CREATE SCHEMA p.zz", ""},
	                           {"DROP SCHEMA p.cd CASCADE", ""},
	                           {"USE p.main", ""},
	                           {"SELECT i FROM q.x.t", CatalogOutside("q", "p")},
	                       });
	// Setting the same scope's type to NONE lifts every restriction, including ATTACH and DETACH.
	// p.cd was dropped above, so these statements use q.
	Scope(scoped).type = CatalogAccessScopeType::NONE;
	ExpectOutcomes(scoped, {
	                           {"SELECT i FROM q.cd.t", ""},
	                           {"DROP SCHEMA q.cd CASCADE", ""},
	                           {"ATTACH ':memory:' AS s", ""},
	                           {"DETACH s", ""},
	                       });
}

TEST_F(ScopeRoutesTest, AttachAndDetachReachOnlyAdmittedCatalogs) {
	// extra is listed before it exists, so attaching it is admitted. Detaching it is refused
	// because the scope admits only its schema x, not the whole catalog.
	ScopeOn(scoped, CatalogAccessScopeType::SCHEMA_PREFIX, "p", "ab_").allowed_schemas["extra"] = {"x"};
	ExpectOutcomes(scoped, {
	                           {"ATTACH ':memory:' AS q2", CatalogOutside("q2", "p")},
	                           {"ATTACH IF NOT EXISTS ':memory:' AS q", CatalogOutside("q", "p")},
	                           {"DETACH q", CatalogOutside("q", "p")},
	                           {"DETACH DATABASE IF EXISTS q", CatalogOutside("q", "p")},
	                           {"ATTACH ':memory:' AS extra", ""},
	                           {"DETACH extra", PartlyWithinScope("extra")},
	                       });
}

//! Catalogs of tenant 42 and of tenant 7, a reserved one, a system database and a shared one, and a connection of
//! tenant 42
class TenantRoutesTest : public StatementFixture {
protected:
	void SetUp() override {
		// The tenant's own catalog, another tenant's, a reserved one, a system database and a
		// shared one, all attached by admin.
		for (auto name : {"__QM_u42__own", "__QM_u7__other", "__qm_airport_p", "sysdb", "shared"}) {
			Attach(name);
		}
		// The tests below expect sysdb, and new names starting sys_, to be refused to this tenant
		// as if the catalog did not exist.
		tenant = TenantConnection("42", {"sysdb", "sys_"});
	}

	//! The engine's refusal of a name it keeps for its own catalogs
	static string Reserved(const string &name) {
		// The engine's refusal of a name it keeps for its own catalogs, given to every connection
		// whatever the tenant's prefix.
		return "Attached database name \"" + name + "\" cannot be used because it is a reserved name";
	}

	unique_ptr<Connection> tenant;
};

TEST_F(TenantRoutesTest, CatalogsOfOtherTenantsReservedAndSystemNamesStayOutOfReach) {
	// Quoted because the name mixes case.
	auto other = "\"__QM_u7__other\"";
	// Every refusal here reads as a missing catalog, so the tenant cannot tell another tenant's or
	// a system catalog from one that does not exist. The name in another case, __qm_u7__OTHER, is
	// refused the same way.
	ExpectOutcomes(*tenant, {
	                            {StringUtil::Format("INSERT INTO %s.main.t VALUES ('x')", other),
	                             MissingCatalog("__QM_u7__other")},
	                            {StringUtil::Format("COPY %s.main.t TO %s", other, Literal(copied_file)),
	                             MissingCatalog("__QM_u7__other")},
	                            {StringUtil::Format("CREATE TABLE %s.main.z (i INTEGER)", other),
	                             MissingCatalog("__QM_u7__other")},
	                            {StringUtil::Format("CREATE SCHEMA %s.s", other), MissingCatalog("__QM_u7__other")},
	                            {StringUtil::Format("DROP TABLE %s.main.t", other), MissingCatalog("__QM_u7__other")},
	                            {StringUtil::Format("USE %s.main", other), MissingCatalog("__QM_u7__other")},
	                            {"DETACH \"__QM_u7__other\"", MissingCatalog("__QM_u7__other")},
	                            {"DETACH DATABASE IF EXISTS \"__qm_u7__OTHER\"", MissingCatalog("__qm_u7__OTHER")},
	                            {"DETACH \"__qm_airport_p\"", MissingCatalog("__qm_airport_p")},
	                            {"DETACH sysdb", MissingCatalog("sysdb")},
	                            {"ATTACH ':memory:' AS \"__QM_u7__planted\"", MissingCatalog("__QM_u7__planted")},
	                            {"ATTACH IF NOT EXISTS ':memory:' AS \"__QM_u7__other\"",
	                             MissingCatalog("__QM_u7__other")},
	                            {"ATTACH ':memory:' AS \"__QM_AIRPORT_x\"", MissingCatalog("__QM_AIRPORT_x")},
	                            {"ATTACH ':memory:' AS sysdb", MissingCatalog("sysdb")},
	                            {"ATTACH ':memory:' AS sys_new", MissingCatalog("sys_new")},
	                            // names the engine keeps for its own catalogs, whatever the tenant's prefix
	                            {"ATTACH ':memory:' AS temp", Reserved("temp")},
	                            {"ATTACH ':memory:' AS \"System\"", Reserved("System")},
	                            {"ATTACH ':memory:' AS main", Reserved("main")},
	                        });
	// The refused COPY wrote no file.
	EXPECT_FALSE(std::filesystem::exists(copied_file));
}

TEST_F(TenantRoutesTest, TenantAttachesAndDetachesUnderItsOwnPrefix) {
	// The tenant writes the short name; the test expects the engine to store it under the tenant's
	// prefix as __QM_u42__mine.
	Run(*tenant, "ATTACH ':memory:' AS mine");
	EXPECT_EQ(Column(admin, "SELECT database_name FROM duckdb_databases() WHERE database_name LIKE '%mine'"),
	          vector<string> {"__QM_u42__mine"});
	// The short name also resolves in a qualified table name.
	Run(*tenant, "CREATE TABLE mine.main.z AS SELECT 1 AS i");
	EXPECT_EQ(Column(admin, "SELECT i FROM \"__QM_u42__mine\".main.z"), vector<string> {"1"});
	Run(*tenant, "DETACH mine");
	EXPECT_TRUE(Column(admin, "SELECT database_name FROM duckdb_databases() WHERE database_name LIKE '%mine'").empty());
	// own was attached by admin as __QM_u42__own and is detached by its short name.
	Run(*tenant, "DETACH own");
	EXPECT_TRUE(Column(admin, "SELECT database_name FROM duckdb_databases() WHERE database_name LIKE '%own'").empty());
}

TEST_F(TenantRoutesTest, UseStoresTheNameOfTheCatalogItFound) {
	for (auto use : {"USE own", "USE own.main", "SET search_path = 'own.main'"}) {
		// A new connection for each form, so that an earlier USE cannot carry over.
		auto connection = TenantConnection("42");
		Run(*connection, use);
		// t resolves in the tenant's catalog, whose row names it, and current_database reports the
		// stored full name rather than the short one.
		EXPECT_EQ(Column(*connection, "SELECT origin FROM t"), vector<string> {"__QM_u42__own"}) << use;
		EXPECT_EQ(Column(*connection, "SELECT current_database()"), vector<string> {"__QM_u42__own"}) << use;
	}
}

TEST_F(TenantRoutesTest, NameWithAnotherTenantsMarkerIsNoCatalogToAProbe) {
	// Inside the tenant's own catalog, a table and a schema whose names carry tenant 7's marker
	// are created by admin.
	Run(admin, "CREATE TABLE \"__QM_u42__own\".main.\"__qm_u7__tbl\" AS SELECT 'table' AS origin");
	Run(admin, "CREATE SCHEMA \"__QM_u42__own\".\"__qm_u7__s\"");
	Run(admin, "CREATE TABLE \"__QM_u42__own\".\"__qm_u7__s\".t AS SELECT 'schema' AS origin");
	Run(*tenant, "USE own");
	// The tenant resolves these names as its own table and schema, not as a reference to tenant
	// 7's catalog.
	EXPECT_EQ(Column(*tenant, "SELECT origin FROM \"__qm_u7__tbl\""), vector<string> {"table"});
	EXPECT_EQ(Column(*tenant, "SELECT origin FROM \"__qm_u7__s\".t"), vector<string> {"schema"});
}

} // namespace
} // namespace duckdb
