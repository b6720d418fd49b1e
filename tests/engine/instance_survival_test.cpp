// No statement of one connection stops the engine for the others: a catalog name that a transaction used and that
// another database took meanwhile, a checkpoint of a default catalog detached meanwhile or of the system catalog, and
// malformed statements end in an ordinary error or succeed, never in an internal error or a crash, and every other
// connection keeps working.
#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

#include <fstream>

namespace duckdb {
namespace {

// Adds a check that tells an ordinary error from an internal or fatal one, and a probe showing
// that the admin connection still answers.
class InstanceSurvivalTest : public EngineFixture {
protected:
	//! The statement's error, without the position in the query, or "" when it succeeds; an internal or fatal error
	//! fails the test
	static string OrdinaryError(Connection &connection, const string &sql) {
		auto result = connection.Query(sql);
		if (!result->HasError()) {
			return "";
		}
		// Both checks only record failures, so the message is still returned and the caller's
		// comparison also runs.
		EXPECT_NE(result->GetErrorType(), ExceptionType::INTERNAL) << sql << ": " << result->GetError();
		EXPECT_NE(result->GetErrorType(), ExceptionType::FATAL) << sql << ": " << result->GetError();
		return WithoutQueryPosition(result->GetErrorObject().RawMessage());
	}

	void ExpectOtherConnectionsAnswer() {
		EXPECT_EQ(Column(admin, "SELECT 1"), vector<string> {"1"});
	}
};

// In each case the connection reads its catalog inside a transaction, and then either it or the
// admin detaches that catalog. Attaching a new in-memory database under the same name within that
// transaction must then succeed, and the name must mean the new database.
TEST_F(InstanceSurvivalTest, AttachTakesOverANameThatTheTransactionUsedForADetachedDatabase) {
	Attach("x");
	Attach("__QM_u42__own");
	struct Case {
		string trace;
		bool tenant;
		bool detached_by_itself;
	};
	const vector<Case> cases {{"unrestricted, detached by itself", false, true},
	                          {"unrestricted, detached by another connection", false, false},
	                          {"tenant, detached by itself", true, true},
	                          {"tenant, detached by another connection", true, false}};
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		auto connection = test_case.tenant ? TenantConnection("42") : make_uniq<Connection>(db);
		// A tenant writes own, but the catalog is attached as __QM_u42__own, so the admin detaches
		// and reads it under that prefixed name.
		auto name = test_case.tenant ? string("own") : string("x");
		auto attached_name = test_case.tenant ? Quote("__QM_u42__own") : name;
		Run(*connection, "BEGIN");
		EXPECT_EQ(Column(*connection, "SELECT count(*) FROM " + name + ".main.t"), vector<string> {"1"});
		if (test_case.detached_by_itself) {
			Run(*connection, "DETACH " + name);
		} else {
			Run(admin, "DETACH " + attached_name);
		}
		EXPECT_EQ(OrdinaryError(*connection, "ATTACH ':memory:' AS " + name), "");
		// the name means the new database from then on
		EXPECT_EQ(OrdinaryError(*connection, "CREATE TABLE " + name + ".main.t AS SELECT 'new' AS origin"), "");
		EXPECT_EQ(Column(*connection, "SELECT origin FROM " + name + ".main.t"), vector<string> {"new"});
		EXPECT_EQ(OrdinaryError(*connection, "USE " + name), "");
		Run(*connection, "COMMIT");
		ExpectOtherConnectionsAnswer();
		// After the commit the admin reads "new" under the attached name, which shows the new
		// database outlived the transaction.
		EXPECT_EQ(Column(admin, "SELECT origin FROM " + attached_name + ".main.t"), vector<string> {"new"});
		// Leaving the catalog and re-attaching the original name gives the next case the same
		// starting point.
		Run(*connection, "USE memory");
		Run(admin, "DETACH " + attached_name);
		Attach(test_case.tenant ? "__QM_u42__own" : "x");
	}
}

// Each connection's default catalog is detached by another connection. CHECKPOINT and FORCE
// CHECKPOINT must then fail with "not found", naming the catalog as attached, which is
// __QM_u42__own for the tenant.
TEST_F(InstanceSurvivalTest, CheckpointOfADefaultCatalogDetachedMeanwhileIsAnOrdinaryError) {
	Attach("p");
	Attach("__QM_u42__own");
	auto unrestricted = make_uniq<Connection>(db);
	Run(*unrestricted, "USE p");
	auto scoped = make_uniq<Connection>(db);
	Run(*scoped, "USE p");
	ScopeOn(*scoped, CatalogAccessScopeType::FULL_CATALOG, "p", "");
	auto tenant = TenantConnection("42");
	Run(*tenant, "USE own");
	// A second connection of the same tenant detaches the catalog, calling it own just as the
	// tenant does.
	auto second = TenantConnection("42");
	struct Case {
		string trace;
		Connection &connection;
		Connection &detacher;
		string detached;
		string default_name;
	};
	const vector<Case> cases {{"unrestricted", *unrestricted, admin, "p", "p"},
	                          {"FULL_CATALOG", *scoped, admin, "p", "p"},
	                          {"tenant with a second connection", *tenant, *second, "own", "__QM_u42__own"}};
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		Run(test_case.detacher, "DETACH " + test_case.detached);
		for (auto sql : {"CHECKPOINT", "FORCE CHECKPOINT"}) {
			EXPECT_EQ(OrdinaryError(test_case.connection, sql), "Database \"" + test_case.default_name + "\" not found")
			    << sql;
		}
		ExpectOtherConnectionsAnswer();
		// The catalog is re-attached under its attached name for the next case.
		Attach(test_case.default_name);
	}
}

TEST_F(InstanceSurvivalTest, CheckpointOfTheSystemCatalogIsAnOrdinaryError) {
	auto unrestricted = make_uniq<Connection>(db);
	auto tenant = TenantConnection("42");
	for (auto connection : {unrestricted.get(), tenant.get()}) {
		// The statement forms and the table-function forms are all refused for system, in either
		// letter case, while a checkpoint of temp below succeeds.
		for (auto sql : {"CHECKPOINT system", "FORCE CHECKPOINT system", "SELECT * FROM checkpoint('system')",
		                 "SELECT * FROM force_checkpoint('SYSTEM')"}) {
			EXPECT_EQ(OrdinaryError(*connection, sql), "Cannot checkpoint the system catalog \"system\"") << sql;
		}
		EXPECT_EQ(OrdinaryError(*connection, "CHECKPOINT temp"), "");
		ExpectOtherConnectionsAnswer();
	}
}

TEST_F(InstanceSurvivalTest, MalformedStatementsAreOrdinaryErrors) {
	test_support::TempDir folder;
	// load.sql holds an INSERT, which the import must refuse as an ordinary error because that
	// file may hold only COPY statements.
	std::ofstream(folder.path() / "schema.sql") << "CREATE TABLE imported (i INTEGER);";
	std::ofstream(folder.path() / "load.sql") << "INSERT INTO imported VALUES (1);";
	Run(admin, "CREATE SEQUENCE s");
	Run(admin, "CREATE TABLE tb (i INTEGER)");
	Connection connection(db);
	struct Case {
		string sql;
		string error;
	};
	const vector<Case> cases {
	    {"ALTER SEQUENCE s OWNED BY memory.main.tb",
	     "Wrong argument for owned_by. Expected either <schema>.<name> or <name>"},
	    {"IMPORT DATABASE " + Literal(folder.path().string()),
	     "IMPORT DATABASE: \"" + (folder.path() / "load.sql").string() + "\" may hold only COPY statements"},
	};
	for (auto &test_case : cases) {
		EXPECT_EQ(OrdinaryError(connection, test_case.sql), test_case.error) << test_case.sql;
	}
	ExpectOtherConnectionsAnswer();
}

// The transaction reads p, which has one table t, before another connection replaces p with an
// empty database. Both listings must then keep showing the transaction's p, and only after the
// commit does the new, empty p show.
TEST_F(InstanceSurvivalTest, ListingsKeepTheCatalogsTheTransactionUsesWhenOthersTakeTheirNames) {
	Attach("p");
	Connection connection(db);
	Run(connection, "BEGIN");
	EXPECT_EQ(Column(connection, "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'p'"),
	          vector<string> {"1"});
	Run(admin, "DETACH p");
	Run(admin, "ATTACH ':memory:' AS p");
	auto missing = OrdinaryError(connection, "SELECT * FROM p.main.missing");
	// Only the start of the message is compared, because more text may follow it.
	EXPECT_EQ(missing.rfind("Table with name missing does not exist!", 0), 0u) << missing;
	// the transaction's p, not the one attached since
	EXPECT_EQ(Column(connection, "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'p'"),
	          vector<string> {"1"});
	EXPECT_EQ(Column(connection, "SELECT count(*) FROM information_schema.tables WHERE table_catalog = 'p'"),
	          vector<string> {"1"});
	Run(connection, "COMMIT");
	EXPECT_EQ(Column(connection, "SELECT count(*) FROM duckdb_tables() WHERE database_name = 'p'"),
	          vector<string> {"0"});
	ExpectOtherConnectionsAnswer();
}

} // namespace
} // namespace duckdb
