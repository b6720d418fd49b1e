// Tenant isolation through real SQL: which catalogs a tenant reaches and sees, and the catalog-name mapping.
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/main/tenant_isolation.hpp"
#include "engine_fixture.hpp"

namespace duckdb {
namespace {

//! Catalogs of every kind a tenant meets, and a connection of tenant 42 with two system-database entries
class TenantIsolationTest : public EngineFixture {
protected:
	// Attaches one catalog for each case the tests check: shared, tenant 42's own, tenant 7's, a
	// lowercase tenant 7 marker in the middle of a name, tenant 42's marker in the middle of a
	// name, the reserved airport name, two names matching the system entries, and a plain and
	// prefixed pair under "dup". Every expected origin below equals the catalog's name, so each
	// attached catalog's main.t reports that name.
	void SetUp() override {
		for (auto name : {"shared", "__QM_u42__own", "__QM_u7__other", "x__qm_u7__y", "lead__QM_u42__mid",
		                  "__qm_airport_p", "sysdb", "sys_extra", "dup", "__QM_u42__dup"}) {
			Attach(name);
		}
		// These two schemas differ only in the letter case of the tenant marker, and the listing
		// test shows only the exact-case one.
		Run(admin, "CREATE SCHEMA shared.\"__QM_u42__s\"");
		Run(admin, "CREATE SCHEMA shared.\"__qm_u42__s2\"");
		// The tenant 42 connection gets "sysdb" as a whole system name and "sys_" as a prefix
		// entry, so "sys_extra" also counts as a system database.
		tenant = TenantConnection("42", {"sysdb", "sys_"});
	}

	// Turns one query into a single comparable string: the binder error text if binding fails, the
	// origin if exactly one row comes back, and otherwise "unexpected rows". This lets one table
	// of expectations mix reachable and refused catalogs.
	string Origin(Connection &connection, const string &catalog) {
		auto sql = "SELECT origin FROM " + Quote(catalog) + ".main.t";
		auto error = BinderError(connection, sql);
		if (!error.empty()) {
			return error;
		}
		auto rows = Column(connection, sql);
		return rows.size() == 1 ? rows[0] : "unexpected rows";
	}

	// Built in SetUp and used by every test in this fixture.
	unique_ptr<Connection> tenant;
};

TEST_F(TenantIsolationTest, QualifiedNamesReachOwnSharedAndSystemCatalogsOnly) {
	struct Case {
		string name;
		string expected;
	};
	// A plain name resolves under the tenant's prefix, and a marker for tenant 42 in any letter
	// case finds the same catalog. A name whose first marker belongs to another tenant, or the
	// reserved airport name in any case, reports a missing catalog, which hides whether it exists.
	// "__QM_u7__x__QM_u42__own" is refused because only the first marker counts.
	const vector<Case> cases {
	    {"own", "__QM_u42__own"},
	    {"__QM_u42__own", "__QM_u42__own"},
	    {"__qm_u42__OWN", "__QM_u42__own"},
	    {"lead__QM_u42__mid", "lead__QM_u42__mid"},
	    {"shared", "shared"},
	    {"dup", "dup"}, // the name as given is looked up before its prefixed form
	    {"sysdb", "sysdb"},
	    {"__QM_u7__other", MissingCatalog("__QM_u7__other")},
	    {"x__qm_u7__y", MissingCatalog("x__qm_u7__y")},
	    {"__QM_u7__x__QM_u42__own", MissingCatalog("__QM_u7__x__QM_u42__own")},
	    {"__qm_airport_p", MissingCatalog("__qm_airport_p")},
	    {"__QM_AIRPORT_P", MissingCatalog("__QM_AIRPORT_P")},
	};
	for (auto &test_case : cases) {
		EXPECT_EQ(Origin(*tenant, test_case.name), test_case.expected) << test_case.name;
	}
	// The admin connection has no tenant, so the same names resolve normally.
	for (auto name : {"__QM_u7__other", "__qm_airport_p"}) {
		EXPECT_EQ(Origin(admin, name), name) << "without a tenant";
	}
}

TEST_F(TenantIsolationTest, UseSwitchesOnlyToReachableCatalogs) {
	// USE refuses another tenant's catalog with the same missing-catalog text, and after USE of
	// its own catalog an unqualified "t" resolves there.
	EXPECT_EQ(BinderError(*tenant, "USE \"__QM_u7__other\""), MissingCatalog("__QM_u7__other"));
	Run(*tenant, "USE \"__QM_u42__own\"");
	EXPECT_EQ(Column(*tenant, "SELECT origin FROM t"), vector<string> {"__QM_u42__own"});
}

TEST_F(TenantIsolationTest, ListingsHideOtherTenantsReservedAndSystemDatabases) {
	// Tenant 7's catalogs, the airport name, and both system entries (sysdb and sys_extra) are
	// absent. The tenant's own catalogs appear under their full prefixed names.
	const vector<string> databases {"__QM_u42__dup", "__QM_u42__own", "dup",    "lead__QM_u42__mid",
	                                "memory",        "shared",        "system", "temp"};
	EXPECT_EQ(Column(*tenant, "SELECT database_name FROM duckdb_databases() ORDER BY 1"), databases);

	// schemas of shared catalogs show only under the tenant's prefix in its exact letter case
	const vector<string> schemas {"__QM_u42__dup.main",        "__QM_u42__own.main",   "lead__QM_u42__mid.main",
	                              "shared.__QM_u42__s",        "system.information_schema", "system.main",
	                              "system.pg_catalog",         "temp.main"};
	// Shared catalogs such as memory, dup and shared contribute no main schema. Both listings
	// apply the same filter.
	EXPECT_EQ(Column(*tenant, "SELECT database_name || '.' || schema_name FROM duckdb_schemas() ORDER BY 1"), schemas);
	EXPECT_EQ(Column(*tenant, "SELECT catalog_name || '.' || schema_name FROM information_schema.schemata ORDER BY 1"),
	          schemas);

	// Ten attached catalogs plus memory, system and temp.
	EXPECT_EQ(Column(admin, "SELECT count(*) FROM duckdb_databases()"), vector<string> {"13"});
}

TEST_F(TenantIsolationTest, SchemasOfSystemDatabasesAreNeverShown) {
	auto &context = *tenant->context;
	// The catalog is reached through the API inside an explicit transaction, which is rolled back
	// because nothing is written. sysdb resolves by name, but its schema list is empty only for
	// the tenant.
	tenant->BeginTransaction();
	EXPECT_TRUE(Catalog::GetCatalog(context, "sysdb").GetSchemas(context).empty());
	tenant->Rollback();
	admin.BeginTransaction();
	EXPECT_FALSE(Catalog::GetCatalog(*admin.context, "sysdb").GetSchemas(*admin.context).empty());
	admin.Rollback();
}

TEST_F(TenantIsolationTest, TransformCatalogName) {
	// Makes shared the default database, which is why "SHARED" passes through unchanged.
	Run(*tenant, "USE shared");
	auto &context = *tenant->context;
	struct Case {
		string name;
		string expected;
	};
	// Empty, memory, the default database and system names pass through in any case, and so do
	// names already carrying tenant 42's marker anywhere. Any other name gains the prefix,
	// including names whose marker is malformed, such as an empty id or a dot.
	const vector<Case> cases {
	    {"", ""},
	    {"memory", "memory"},
	    {"MEMORY", "MEMORY"},
	    {"SHARED", "SHARED"}, // the default database
	    {"sysdb", "sysdb"},
	    {"SYS_anything", "SYS_anything"},
	    {"__qm_u42__db", "__qm_u42__db"},
	    {"lead__QM_u42__db", "lead__QM_u42__db"},
	    {"db", "__QM_u42__db"},
	    {"__qm_u__db", "__QM_u42____qm_u__db"},
	    {"__qm_u4.2__db", "__QM_u42____qm_u4.2__db"},
	};
	for (auto &test_case : cases) {
		EXPECT_EQ(TenantIsolation::TransformCatalogName(context, test_case.name), test_case.expected)
		    << test_case.name;
	}
	// Another tenant's marker throws a BinderException whose message matches the missing-catalog
	// text that SQL reports.
	try {
		TenantIsolation::TransformCatalogName(context, "__QM_u7__db");
		ADD_FAILURE() << "another tenant's name was not refused";
	} catch (BinderException &error) {
		EXPECT_EQ(ErrorData(error).RawMessage(), MissingCatalog("__QM_u7__db"));
	}

	EXPECT_EQ(TenantIsolation::TransformCatalogName(*admin.context, "__QM_u7__db"), "__QM_u7__db");
	// The hyphen makes this tenant's own marker invisible to the marker search, so its full name
	// is prefixed a second time.
	auto odd_tenant = TenantConnection("4-2");
	EXPECT_EQ(TenantIsolation::TransformCatalogName(*odd_tenant->context, "__QM_u4-2__db"),
	          "__QM_u4-2____QM_u4-2__db");
}

TEST_F(TenantIsolationTest, ReservedCatalogOpensOnlyAsThePhysicalCatalogOfASchemaPrefixScope) {
	struct Case {
		CatalogAccessScopeType type;
		string physical_catalog;
		bool reachable;
	};
	// The reserved name is reachable only under a SCHEMA_PREFIX scope whose physical catalog
	// matches it ignoring case. A different physical catalog, or a FULL_CATALOG scope, hides it.
	const vector<Case> cases {
	    {CatalogAccessScopeType::SCHEMA_PREFIX, "__QM_AIRPORT_P", true},
	    {CatalogAccessScopeType::SCHEMA_PREFIX, "__qm_airport_q", false},
	    {CatalogAccessScopeType::FULL_CATALOG, "__qm_airport_p", false},
	};
	for (auto &test_case : cases) {
		auto connection = TenantConnection("42");
		SetDefault(*connection, "__qm_airport_p", "main");
		ScopeOn(*connection, test_case.type, test_case.physical_catalog, "main");
		auto expected = test_case.reachable ? "__qm_airport_p" : MissingCatalog("__qm_airport_p");
		EXPECT_EQ(Origin(*connection, "__qm_airport_p"), expected) << test_case.physical_catalog;
		bool listed = false;
		// DatabaseManager::GetDatabases with this connection's context applies the same visibility
		// as resolution, so being listed must agree with being reachable.
		for (auto &database : DatabaseManager::Get(*connection->context).GetDatabases(*connection->context)) {
			listed = listed || database->GetName() == "__qm_airport_p";
		}
		EXPECT_EQ(listed, test_case.reachable) << test_case.physical_catalog;
	}
}

TEST_F(TenantIsolationTest, ScopeComparesTheNameOfTheCatalogFound) {
	Run(*tenant, "USE \"__QM_u42__own\"");
	// Scope returns a reference to the connection's scope, so the edits below take effect on the
	// queries that follow.
	auto &scope = Scope(*tenant);
	scope.type = CatalogAccessScopeType::FULL_CATALOG;
	scope.physical_catalog = "__QM_u42__own";
	EXPECT_EQ(Origin(*tenant, "own"), "__QM_u42__own");
	// The check compares the catalog that the lookup found, "__QM_u42__own", and not the name
	// written in the query, so "own" here refuses the query.
	scope.physical_catalog = "own";
	EXPECT_EQ(Origin(*tenant, "own"), "Catalog \"__QM_u42__own\" is outside the scoped physical catalog \"own\"");
}

} // namespace
} // namespace duckdb
