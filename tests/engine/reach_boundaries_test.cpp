// A connection that a scope admits to part of a catalog, or that acts for a tenant, reaches nothing past that part:
// it cannot replace or detach the whole catalog, nor detach a name that nothing is attached under yet, schemas named
// like the engine's own give it no way out, a catalog it is refused never hides a schema it may reach, listings
// filter instead of failing, and no error names a catalog, schema or entry closed to it. A refused statement changes
// nothing.
#include "reach_fixture.hpp"

#include <filesystem>

namespace duckdb {
namespace {

// Reuses ReachFixture's catalogs, files and connections unchanged.
class ReachBoundariesTest : public ReachFixture {};

// A scope that admits only some of a catalog's schemas may not replace it, detach it, or attach
// one under its name with a default table. p is checked in both letter cases, and q is checked
// when it is admitted through allowed_schemas, even under FULL_CATALOG.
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
			// The default moves to q.ab_1, inside the admitted part of q.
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
	// No refused ATTACH OR REPLACE may have created the file, so the refusal comes before the file
	// is opened.
	EXPECT_FALSE(std::filesystem::exists(files.path() / "replacement.db"));
}

TEST_F(ReachBoundariesTest, DetachIsDecidedOnTheNameWhetherOrNotACatalogIsAttachedUnderIt) {
	// Both connections are refused on the name alone. This holds for gone, which nothing is
	// attached under, and for IF EXISTS, which would otherwise pass quietly.
	auto full = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "p.main");
	auto tenant = AirportTenant();
	struct Case {
		string trace;
		Connection &connection;
		string physical_catalog;
	};
	const vector<Case> cases {{"FULL_CATALOG", *full, "p"}, {"tenant under SCHEMA_PREFIX", *tenant, airport}};
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		// the engine looks the name up once more as it detaches, and may then find what another connection attached
		ExpectOutcomes(test_case.connection,
		               {
		                   {"DETACH DATABASE IF EXISTS gone", CatalogOutside("gone", test_case.physical_catalog)},
		                   {"DETACH gone", CatalogOutside("gone", test_case.physical_catalog)},
		                   {"DETACH DATABASE IF EXISTS q", CatalogOutside("q", test_case.physical_catalog)},
		               });
	}
}

// A tenant whose FULL_CATALOG scope is its prefixed catalog resolves gone to __QM_u42__gone. With
// nothing attached, IF EXISTS succeeds and a plain DETACH reports the prefixed name as not found.
TEST_F(ReachBoundariesTest, TenantWhoseScopeAdmitsItsPrefixedCatalogDetachesThatOne) {
	auto tenant = TenantConnection("42");
	ScopeOn(*tenant, CatalogAccessScopeType::FULL_CATALOG, "__QM_u42__gone", "");
	ExpectOutcomes(*tenant,
	               {
	                   {"DETACH DATABASE IF EXISTS gone", ""},
	                   {"DETACH gone", "Failed to detach database with name \"__QM_u42__gone\": database not found"},
	               });
	Attach("gone");
	// Once a plain catalog named gone exists, the same statement is refused as outside the scope
	// instead of reaching that catalog.
	ExpectOutcomes(*tenant, {{"DETACH gone", CatalogOutside("gone", "__QM_u42__gone")}});
	Run(admin, "DETACH gone");
	Attach("__QM_u42__gone");
	// With the plain catalog gone and the prefixed one attached, DETACH gone removes the tenant's
	// catalog, and the count shows neither name remains.
	Run(*tenant, "DETACH gone");
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_databases() WHERE database_name LIKE '%gone'"),
	          vector<string> {"0"});
}

TEST_F(ReachBoundariesTest, UnrestrictedDetachHandsOnTheNameAsGiven) {
	Attach("b");
	Connection plain(db);
	Run(plain, "USE b");
	// An unrestricted connection keeps the name as written, so SYSTEM is reported as not found
	// under that spelling. B and P still resolve to b and p, and b is refused because it is this
	// connection's default.
	ExpectOutcomes(plain, {
	                          {"DETACH SYSTEM", "Failed to detach database with name \"SYSTEM\": database not found"},
	                          // unlike the stock engine, which would leave the connection on a detached catalog
	                          {"DETACH B", "Cannot detach database \"b\" because it is the default database. Select a "
	                                       "different database using `USE` to allow detaching this database"},
	                          {"DETACH P", ""},
	                      });
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_databases() WHERE database_name = 'p'"), vector<string> {"0"});
}

// The default-catalog refusal holds whatever letter case the USE, the search_path or the DETACH
// uses. The message keeps P as the default was set, and t still answers afterwards, so nothing was
// detached.
TEST_F(ReachBoundariesTest, RestrictedConnectionCannotDetachItsDefaultCatalogInAnyLetterCase) {
	struct Case {
		string use;
		string detach;
	};
	const vector<Case> cases {{"USE P", "DETACH P"},
	                          {"USE P", "DETACH p"},
	                          {"SET search_path = 'P.main'", "DETACH DATABASE IF EXISTS p"}};
	for (auto &test_case : cases) {
		Connection connection(db);
		Run(connection, test_case.use);
		ScopeOn(connection, CatalogAccessScopeType::FULL_CATALOG, "p", "");
		ExpectOutcomes(connection, {{test_case.detach, "Cannot detach database \"P\" because it is the default "
		                                               "database. Select a different database using `USE` to allow "
		                                               "detaching this database"}});
		EXPECT_EQ(Column(connection, "SELECT origin FROM t"), vector<string> {"p.main"}) << test_case.detach;
	}
}

// A sequence already owned by a table out of reach cannot become the owner of another sequence.
// The refusal names only owned_seq, never hidden_cd, secret_owner_tab or the other tenant's
// schema.
TEST_F(ReachBoundariesTest, OwnerOwnedByAnEntryOutOfReachIsRefusedWithoutNamingIt) {
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	auto tenant = AirportTenant();
	for (auto sql : {"CREATE SCHEMA p.hidden_cd", "CREATE TABLE p.hidden_cd.secret_owner_tab (i INTEGER)",
	                 "CREATE SEQUENCE p.ab_1.owned_seq", "CREATE SEQUENCE p.ab_1.s2",
	                 "ALTER SEQUENCE p.ab_1.owned_seq OWNED BY hidden_cd.secret_owner_tab"}) {
		Run(admin, sql);
	}
	// Schemas of tenants 7 and 42 in the airport catalog; the refusal below shows the tenant
	// cannot reach tenant 7's schema.
	CreateTable(airport, "__QM_u7__data");
	CreateTable(airport, "__QM_u42__data");
	auto tenant_schema = Quote(airport) + ".\"__QM_u42__data\"";
	for (auto sql : {"CREATE SEQUENCE " + tenant_schema + ".owned_seq", "CREATE SEQUENCE " + tenant_schema + ".s2",
	                 "ALTER SEQUENCE " + tenant_schema + ".owned_seq OWNED BY \"__QM_u7__data\".t"}) {
		Run(admin, sql);
	}
	ExpectOutcomes(*scoped, {{"ALTER SEQUENCE p.ab_1.s2 OWNED BY ab_1.owned_seq", LinkedOutOfReach("owned_seq")}});
	ExpectOutcomes(*tenant, {{"ALTER SEQUENCE " + tenant_schema + ".s2 OWNED BY \"__QM_u42__data\".owned_seq",
	                          LinkedOutOfReach("owned_seq")}});
}

// A default table in a schema out of reach does not answer the catalog's bare name. The query
// fails as an ordinary catalog error whose message does not contain the hidden schema's name.
TEST_F(ReachBoundariesTest, DefaultTableOutOfReachIsNoDefaultTable) {
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	auto tenant = AirportTenant();
	CreateTable(airport, "__QM_u7__data");
	Run(admin, "ATTACH IF NOT EXISTS ':memory:' AS p (DEFAULT_TABLE 'cd.t')");
	// The admin's query at the end shows these default tables are in force for unscoped
	// connections.
	Run(admin, "ATTACH IF NOT EXISTS ':memory:' AS " + Quote(airport) + " (DEFAULT_TABLE '__QM_u7__data.t')");
	struct Case {
		string trace;
		Connection &connection;
		string catalog;
		string hidden_schema;
	};
	const vector<Case> cases {{"SCHEMA_PREFIX", *scoped, "p", "cd"},
	                          {"tenant under SCHEMA_PREFIX", *tenant, Quote(airport), "__QM_u7__data"}};
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		auto result = test_case.connection.Query("SELECT origin FROM " + test_case.catalog);
		ASSERT_TRUE(result->HasError());
		EXPECT_EQ(result->GetErrorType(), ExceptionType::CATALOG) << result->GetError();
		EXPECT_EQ(result->GetError().find(test_case.hidden_schema), string::npos) << result->GetError();
	}
	// a table of the same name within reach is no longer ambiguous with the default table
	Run(admin, "CREATE TABLE p.ab_1.p AS SELECT 'p.ab_1.p' AS origin");
	EXPECT_EQ(Column(*scoped, "SELECT origin FROM p"), vector<string> {"p.ab_1.p"});
	// The admin, unscoped, still reaches the default table p.cd.t, so it is passed over only for
	// the scoped connection.
	EXPECT_EQ(Column(admin, "SELECT origin FROM p"), vector<string> {"p.cd"});
}

// A FULL_CATALOG scope covers all of p. Setting a default table, replacing p with a file that has
// no tables, and detaching p are therefore all allowed.
TEST_F(ReachBoundariesTest, FullCatalogScopeStillReplacesAndDetachesItsCatalog) {
	auto connection = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "");
	Run(*connection, "ATTACH IF NOT EXISTS ':memory:' AS p (DEFAULT_TABLE 'ab_1.t')");
	EXPECT_EQ(Column(admin, "SELECT origin FROM p"), vector<string> {"p.ab_1"});
	Run(*connection, "ATTACH OR REPLACE " + FileLiteral("replacement.db") + " AS p");
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'p'"), vector<string> {"0"});
	Run(*connection, "DETACH p");
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_databases() WHERE database_name = 'p'"), vector<string> {"0"});
}

// Tenants 42 and 7 each hold a SCHEMA_PREFIX scope on the shared airport catalog. Detaching it is
// refused as partly admitted, and schemas named system or TEMP fall outside the prefix. Each
// tenant still reads its own schema afterwards.
TEST_F(ReachBoundariesTest, TenantsSharingAReservedCatalogCannotReplaceDetachOrShareIt) {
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

// Schemas named system, temp or TEMP in p are plain schemas outside the ab_ prefix, while the real
// system and temp catalogs stay usable.
TEST_F(ReachBoundariesTest, SchemasNamedLikeTheEnginesOwnGiveNoPass) {
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	ExpectOutcomes(*scoped, {
	                            {"CREATE SCHEMA p.system", SchemaOutside("system", "ab_")},
	                            {"CREATE SCHEMA p.\"TEMP\"", SchemaOutside("TEMP", "ab_")},
	                            {"CREATE SCHEMA IF NOT EXISTS p.temp", SchemaOutside("temp", "ab_")},
	                        });
	// The admin creates p.system, so reads, writes and drops are also checked against a schema
	// that exists.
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
	// Neither listing shows p.system or the temp table: information_schema.tables holds only
	// p.ab_1.t.
	EXPECT_EQ(Column(*scoped, "SELECT database_name || '.' || schema_name FROM duckdb_schemas() ORDER BY 1"),
	          (vector<string> {"p.ab_1", "system.information_schema", "system.pg_catalog"}));
	EXPECT_EQ(Column(*scoped, "SELECT table_catalog || '.' || table_schema || '.' || table_name "
	                          "FROM information_schema.tables ORDER BY 1"),
	          (vector<string> {"p.ab_1.t"}));
}

// When a catalog is refused, a two-part name falls back to a reachable schema of that name, for
// reads, writes and creation alike. Under FULL_CATALOG on p, q.t means p.q.t. Under SCHEMA_PREFIX,
// ab_1.t means p.ab_1.t.
TEST_F(ReachBoundariesTest, RefusedCatalogGivesWayToAReachableSchemaOfTheSameName) {
	CreateTable("p", "q");
	Attach("ab_1");
	auto full = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "p.main");
	EXPECT_EQ(Column(*full, "SELECT origin FROM q.t"), vector<string> {"p.q"});
	Run(*full, "INSERT INTO q.t VALUES ('inserted')");
	Run(*full, "CREATE TABLE q.t2 (i INTEGER)");
	// The admin sees the insert and t2 in p.q, while catalog q keeps only its own row.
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
	// The oid comes back as text, the form in which Column returns the listings compared below.
	auto oid_of = [&](const string &table) {
		return Column(admin, "SELECT table_oid FROM duckdb_tables() WHERE table_name = " + Literal(table))[0];
	};
	auto inside = oid_of("inside");
	auto outside = oid_of("outside");
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	Connection unscoped(db);
	Run(unscoped, "USE p.ab_1");
	for (auto listing : {"duckdb_dependencies()", "pg_catalog.pg_depend"}) {
		// unnest puts both ends of each dependency into one column, so an oid is found whichever
		// end it sits on.
		auto sql = StringUtil::Format("SELECT unnest([objid, refobjid]) FROM %s", listing);
		auto all = Column(unscoped, sql);
		auto reachable = Column(*scoped, sql);
		EXPECT_NE(std::find(all.begin(), all.end(), outside), all.end()) << listing;
		EXPECT_NE(std::find(reachable.begin(), reachable.end(), inside), reachable.end()) << listing;
		EXPECT_EQ(std::find(reachable.begin(), reachable.end(), outside), reachable.end()) << listing;
	}
	ExpectOutcomes(*scoped, {{"DROP SEQUENCE p.ab_1.seq CASCADE", LinkedOutOfReach("seq")}});
}

TEST_F(ReachBoundariesTest, DependentsOutOfReachAreNeitherChangedNorNamed) {
	CreateHiddenDependents();
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	// Dropping or replacing an entry that has dependents out of reach is refused, with or without
	// CASCADE, and the message names only the entry itself.
	ExpectOutcomes(*scoped, {
	                            {"DROP SEQUENCE p.ab_1.seq", LinkedOutOfReach("seq")},
	                            {"DROP SEQUENCE p.ab_1.seq CASCADE", LinkedOutOfReach("seq")},
	                            {"CREATE OR REPLACE SEQUENCE p.ab_1.seq", LinkedOutOfReach("seq")},
	                            {"DROP TYPE p.ab_1.mood", LinkedOutOfReach("mood")},
	                            {"CREATE OR REPLACE TYPE p.ab_1.mood AS ENUM ('b')", LinkedOutOfReach("mood")},
	                            {"DROP TABLE p.ab_1.owner", LinkedOutOfReach("owner")},
	                        });
	// the cascade meets the schema's entries in no fixed order
	auto before = Snapshot();
	auto error = BinderError(*scoped, "DROP SCHEMA p.ab_1 CASCADE");
	const vector<string> refusals {LinkedOutOfReach("seq"), LinkedOutOfReach("mood"),
	                               LinkedOutOfReach("owner")};
	// Any of the three refusals is accepted, and the unchanged Snapshot shows the refused schema
	// drop left nothing behind.
	EXPECT_NE(std::find(refusals.begin(), refusals.end(), error), refusals.end()) << error;
	EXPECT_EQ(Snapshot(), before);
	// The admin still finds seq and mood in ab_1 and the hidden sequence untouched.
	EXPECT_EQ(Column(admin, "SELECT schema_name || '.' || sequence_name FROM duckdb_sequences() ORDER BY 1"),
	          (vector<string> {"ab_1.seq", "hidden_cd.owned"}));
	EXPECT_EQ(Column(admin, "SELECT schema_name || '.' || type_name FROM duckdb_types() WHERE type_name = 'mood'"),
	          vector<string> {"ab_1.mood"});
}

// A default in tenant 7's table uses tenant 42's sequence. The sequence cannot be dropped, with or
// without CASCADE, and the message names only seq42.
TEST_F(ReachBoundariesTest, TenantSequenceThatAnotherTenantUsesIsNeitherDroppedNorNamed) {
	auto tenant = AirportTenant();
	// The default is set without USE, so the bare name seq42 resolves in the tenant's own schema.
	SetDefault(*tenant, airport, "__QM_u42__data");
	for (auto schema : {"__QM_u42__data", "__QM_u7__data"}) {
		CreateTable(airport, schema);
	}
	Run(admin, "CREATE SEQUENCE \"__qm_airport_main\".\"__QM_u42__data\".seq42");
	Run(admin, "CREATE TABLE \"__qm_airport_main\".\"__QM_u7__data\".counted "
	           "(i INTEGER DEFAULT nextval('\"__qm_airport_main\".\"__QM_u42__data\".seq42'))");
	ExpectOutcomes(*tenant, {
	                            {"DROP SEQUENCE seq42", LinkedOutOfReach("seq42")},
	                            {"DROP SEQUENCE seq42 CASCADE", LinkedOutOfReach("seq42")},
	                        });
}

// A file conflict names its holding catalog only when the connection may reach that catalog. The
// tenant sees its own __QM_u42__mine but not __QM_u7__vault, the FULL_CATALOG connection sees no
// holder, and the admin sees __QM_u7__vault. The tenant's new name appears with its prefix.
TEST_F(ReachBoundariesTest, FileConflictNamesNoCatalogClosedToTheConnection) {
	auto vault = (files.path() / "vault.db").string();
	auto mine = (files.path() / "mine.db").string();
	Run(admin, "ATTACH " + Literal(vault) + " AS \"__QM_u7__vault\"");
	auto tenant = TenantConnection("42");
	Run(*tenant, "ATTACH " + Literal(mine) + " AS mine");
	auto full = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "");
	// With f as the physical catalog, attaching as f is within the scope, so the statement gets as
	// far as the file check.
	Scope(*full).physical_catalog = "f";
	ExpectOutcomes(*tenant, {
	                            {"ATTACH " + Literal(vault) + " AS foo", FileConflict("__QM_u42__foo", vault)},
	                            {"ATTACH " + Literal(mine) + " AS foo",
	                             FileConflict("__QM_u42__foo", mine) + " by database \"__QM_u42__mine\""},
	                        });
	ExpectOutcomes(*full, {{"ATTACH " + Literal(vault) + " AS f", FileConflict("f", vault)}});
	ExpectOutcomes(admin, {{"ATTACH " + Literal(vault) + " AS foo",
	                        FileConflict("foo", vault) + " by database \"__QM_u7__vault\""}});
}

TEST_F(ReachBoundariesTest, SharedFileConflictNamesNoHolderClosedToTheConnection) {
	auto vault = (files.path() / "vault.db").string();
	auto shared = (files.path() / "shared.db").string();
	MakeDatabaseFile(vault, "vault");
	MakeDatabaseFile(shared, "shared");
	// read-only attaches share the registration of the file, which keeps the name of the first
	Run(admin, "ATTACH " + Literal(vault) + " AS \"__QM_u7__vault\" (READ_ONLY)");
	auto tenant = TenantConnection("42");
	Run(*tenant, "ATTACH " + Literal(vault) + " AS mine (READ_ONLY)");
	const vector<Statement> tenant_attaches {
	    {"ATTACH " + Literal(vault) + " AS foo", FileConflict("__QM_u42__foo", vault)},
	    {"ATTACH IF NOT EXISTS " + Literal(vault) + " AS foo", FileConflict("__QM_u42__foo", vault)},
	};
	ExpectOutcomes(*tenant, tenant_attaches);
	Run(admin, "DETACH \"__QM_u7__vault\"");
	// With __QM_u7__vault detached, the tenant's mine still shares the file, and the message still
	// names no holder.
	ExpectOutcomes(*tenant, tenant_attaches);

	// hidden_cat attaches first, so the shared registration carries its name. f, the physical
	// catalog, also holds the file, and g is admitted through allowed_schemas, yet the error names
	// no holder.
	Run(admin, "ATTACH " + Literal(shared) + " AS hidden_cat (READ_ONLY)");
	Run(admin, "ATTACH " + Literal(shared) + " AS f (READ_ONLY)");
	auto full = ScopedConnection(CatalogAccessScopeType::FULL_CATALOG, "");
	Scope(*full).physical_catalog = "f";
	Scope(*full).allowed_schemas["g"] = {"main"};
	ExpectOutcomes(*full, {{"ATTACH " + Literal(shared) + " AS g", FileConflict("g", shared)}});
}

} // namespace
} // namespace duckdb
