// A catalog name keeps its meaning for the whole transaction: the catalog that a tenant's plain name reached under the
// tenant's prefix stays what the name means, whatever another connection attaches under the plain name meanwhile, or
// under the prefixed name in place of the one the transaction uses. A name the transaction has not used yet is looked
// up as always, the name as given first.
#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

namespace duckdb {
namespace {

//! Tenant 42's catalog __QM_u42__own, with a table main.t whose one row names the catalog
class TenantTransactionTest : public EngineFixture {
protected:
	void SetUp() override {
		Attach("__QM_u42__own");
	}

	//! The origin of every row of t in the catalog, in order
	static vector<string> Origins(Connection &connection, const string &catalog) {
		return Column(connection, "SELECT origin FROM " + catalog + ".main.t ORDER BY 1");
	}

	test_support::TempDir files;
};

TEST_F(TenantTransactionTest, PrefixedCatalogInUseOutlastsItsReplacement) {
	auto replacement = MakeDatabaseFile((files.path() / "replacement.db").string(), "replacement");
	auto second = TenantConnection("42");
	struct Case {
		string trace;
		vector<string> first_use;
		Connection &other;
		vector<string> swap;
		bool replaced;
	};
	const vector<Case> cases {
	    {"full name, detached and attached again",
	     {"BEGIN", "SELECT origin FROM \"__QM_u42__own\".main.t"},
	     admin,
	     {"DETACH \"__QM_u42__own\"", "ATTACH " + replacement + " AS \"__QM_u42__own\""},
	     true},
	    {"USE, then swapped by the tenant's second connection",
	     {"USE own", "BEGIN", "SELECT origin FROM t"},
	     *second,
	     {"ATTACH OR REPLACE " + replacement + " AS own"},
	     true},
	    {"full name, only detached",
	     {"BEGIN", "SELECT origin FROM \"__QM_u42__own\".main.t"},
	     admin,
	     {"DETACH \"__QM_u42__own\""},
	     false},
	};
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		auto tenant = TenantConnection("42");
		for (auto &sql : test_case.first_use) {
			Run(*tenant, sql);
		}
		for (auto &sql : test_case.swap) {
			Run(test_case.other, sql);
		}
		EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"__QM_u42__own"});
		for (auto use : {"USE own", "SET search_path = 'own.main'"}) {
			Run(*tenant, use);
			EXPECT_EQ(Column(*tenant, "SELECT origin FROM t"), vector<string> {"__QM_u42__own"}) << use;
		}
		Run(*tenant, "COMMIT");
		EXPECT_EQ(Column(admin, "SELECT 1"), vector<string> {"1"});
		// a new transaction finds what is attached now
		if (test_case.replaced) {
			EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"replacement"});
			Run(admin, "DETACH \"__QM_u42__own\"");
		}
		Attach("__QM_u42__own");
	}
}

TEST_F(TenantTransactionTest, PlainNameKeepsReachingThePrefixedCatalogAfterAPlainOneIsAttached) {
	for (auto scoped : {false, true}) {
		SCOPED_TRACE(scoped ? "under a scope on the prefixed catalog" : "without a scope");
		auto tenant = TenantConnection("42");
		if (scoped) {
			ScopeOn(*tenant, CatalogAccessScopeType::FULL_CATALOG, "__QM_u42__own", "");
		}
		Run(*tenant, "BEGIN");
		EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"__QM_u42__own"});
		Attach("own");
		EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"__QM_u42__own"});
		Run(*tenant, "COMMIT");
		// a new transaction finds the plain catalog first
		auto read = "SELECT origin FROM own.main.t";
		EXPECT_EQ(BinderError(*tenant, read), scoped ? CatalogOutside("own", "__QM_u42__own") : "");
		if (!scoped) {
			EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"own"});
		}
		Run(admin, "DETACH own");
	}
}

TEST_F(TenantTransactionTest, WritesOfOneTransactionAllLandInThePrefixedCatalog) {
	auto tenant = TenantConnection("42");
	Run(*tenant, "BEGIN");
	Run(*tenant, "INSERT INTO own.main.t VALUES ('first')");
	Attach("own");
	Run(*tenant, "INSERT INTO own.main.t VALUES ('second')");
	Run(*tenant, "COMMIT");
	EXPECT_EQ(Origins(admin, "\"__QM_u42__own\""), (vector<string> {"__QM_u42__own", "first", "second"}));
	EXPECT_EQ(Origins(admin, "own"), vector<string> {"own"});
}

TEST_F(TenantTransactionTest, NameNotYetUsedInTheTransactionFindsThePlainCatalogFirst) {
	Attach("own");
	auto tenant = TenantConnection("42");
	Run(*tenant, "BEGIN");
	EXPECT_EQ(Origins(*tenant, "\"__QM_u42__own\""), vector<string> {"__QM_u42__own"});
	EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"own"});
	Run(*tenant, "COMMIT");
}

TEST_F(TenantTransactionTest, DetachInTheTransactionDetachesWhatTheNameMeansThere) {
	auto tenant = TenantConnection("42");
	Run(*tenant, "BEGIN");
	EXPECT_EQ(Origins(*tenant, "own"), vector<string> {"__QM_u42__own"});
	Attach("own");
	Run(*tenant, "DETACH own");
	Run(*tenant, "COMMIT");
	EXPECT_EQ(Column(admin, "SELECT database_name FROM duckdb_databases() WHERE database_name LIKE '%own' ORDER BY 1"),
	          vector<string> {"own"});
}

TEST_F(TenantTransactionTest, UnrestrictedNameKeepsTheCatalogItFirstFound) {
	Attach("x");
	Connection plain(db);
	Run(plain, "BEGIN");
	EXPECT_EQ(Origins(plain, "x"), vector<string> {"x"});
	Run(admin, "DETACH x");
	Run(admin, "ATTACH ':memory:' AS x");
	Run(admin, "CREATE TABLE x.main.t AS SELECT 'second x' AS origin");
	EXPECT_EQ(Origins(plain, "x"), vector<string> {"x"});
	Run(plain, "COMMIT");
	EXPECT_EQ(Origins(plain, "x"), vector<string> {"second x"});
}

} // namespace
} // namespace duckdb
