// A statement that a restricted connection is refused after the engine began to change the catalog leaves nothing
// changed: in autocommit the statement rolls back, and inside a transaction the refusal aborts the transaction, so a
// later COMMIT keeps none of the change. A refusal while the statement binds, or of ATTACH or DETACH, comes before any
// change and keeps the transaction going. EXPORT DATABASE is refused before it writes anything.
#include "reach_fixture.hpp"

#include <filesystem>
#include <set>

namespace duckdb {
namespace {

class RefusalInTransactionTest : public ReachFixture {
protected:
	//! Runs the statement in autocommit and then inside a transaction that it is made to commit: each time it must be
	//! refused without naming the hidden schema, and leave everything as it was
	void ExpectRefusedAndUndone(Connection &connection, const string &sql, const string &hidden_schema) {
		for (auto in_transaction : {false, true}) {
			SCOPED_TRACE(sql + (in_transaction ? ", then COMMIT" : ", in autocommit"));
			auto before = Snapshot();
			if (in_transaction) {
				Run(connection, "BEGIN");
			}
			auto error = BinderError(connection, sql);
			EXPECT_NE(error, "");
			EXPECT_EQ(error.find(hidden_schema), string::npos) << error;
			if (in_transaction) {
				Run(connection, "COMMIT");
			}
			EXPECT_EQ(Snapshot(), before);
		}
	}
};

TEST_F(RefusalInTransactionTest, DependencyRefusalAfterTheCatalogChangedKeepsNothing) {
	CreateHiddenDependents();
	// mood2's cascade reaches t2, which owns a hidden sequence, only after it has unlinked mood2 from t2
	for (auto sql : {"CREATE TYPE p.ab_1.mood2 AS ENUM ('b')", "CREATE TABLE p.ab_1.t2 (m p.ab_1.mood2)",
	                 "CREATE SEQUENCE p.hidden_cd.owned2", "ALTER SEQUENCE p.hidden_cd.owned2 OWNED BY ab_1.t2"}) {
		Run(admin, sql);
	}
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	for (auto sql : {"DROP SCHEMA p.ab_1 CASCADE", "DROP TYPE p.ab_1.mood2 CASCADE",
	                 "ALTER TABLE p.ab_1.owner RENAME TO renamed", "ALTER TABLE p.ab_1.owner ADD COLUMN j INT",
	                 "COMMENT ON TABLE p.ab_1.owner IS 'changed'"}) {
		ExpectRefusedAndUndone(*scoped, sql, "hidden_cd");
	}
}

TEST_F(RefusalInTransactionTest, ScopeRefusalWhileCopyingADatabaseKeepsNothing) {
	CreateTable("q", "ab_");
	CreateTable("q", "x1");
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX, "");
	Scope(*scoped).allowed_schemas["q"] = {"ab_", "x1"};
	Run(*scoped, "USE q.ab_");
	// p.ab_ is created before the copy comes to x1, which the scope does not admit in p
	ExpectRefusedAndUndone(*scoped, "COPY FROM DATABASE q TO p", "cd");
	EXPECT_EQ(BinderError(*scoped, "COPY FROM DATABASE q TO p"), SchemaOutside("x1", "ab_"));
}

TEST_F(RefusalInTransactionTest, RefusalBeforeExecutionOrOfDetachKeepsTheTransactionGoing) {
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	Run(*scoped, "BEGIN");
	Run(*scoped, "INSERT INTO p.ab_1.t VALUES ('kept')");
	// refused while binding, or by DETACH before it looks for anything to detach
	ExpectOutcomes(*scoped, {
	                            {"SELECT origin FROM p.cd.t", SchemaOutside("cd", "ab_")},
	                            {"INSERT INTO p.cd.t VALUES ('x')", SchemaOutside("cd", "ab_")},
	                            {"DETACH q", CatalogOutside("q", "p")},
	                        });
	Run(*scoped, "COMMIT");
	EXPECT_EQ(Column(admin, "SELECT origin FROM p.ab_1.t ORDER BY 1"), (vector<string> {"kept", "p.ab_1"}));
}

TEST_F(RefusalInTransactionTest, ExportWithADependencyOutOfReachIsRefusedBeforeItWritesAnything) {
	struct Case {
		string trace;
		vector<string> setup;
		vector<string> cleanup;
	};
	const vector<Case> cases {
	    {"a reachable table owns a hidden sequence",
	     {"CREATE TABLE p.ab_1.owner (i INTEGER)", "CREATE SCHEMA p.hidden_cd", "CREATE SEQUENCE p.hidden_cd.owned",
	      "ALTER SEQUENCE p.hidden_cd.owned OWNED BY ab_1.owner"},
	     {"DROP TABLE p.ab_1.owner", "DROP SCHEMA p.hidden_cd CASCADE"}},
	    {"a reachable table's default uses a hidden sequence",
	     {"CREATE SCHEMA p.hidden_cd", "CREATE SEQUENCE p.hidden_cd.seq",
	      "CREATE TABLE p.ab_1.counted (i INTEGER DEFAULT nextval('p.hidden_cd.seq'))"},
	     {"DROP TABLE p.ab_1.counted", "DROP SCHEMA p.hidden_cd CASCADE"}},
	};
	auto scoped = ScopedConnection(CatalogAccessScopeType::SCHEMA_PREFIX);
	auto folder = files.path() / "export";
	auto export_sql = "EXPORT DATABASE p TO " + Literal(folder.string());
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		for (auto &sql : test_case.setup) {
			Run(admin, sql);
		}
		for (auto in_transaction : {false, true}) {
			if (in_transaction) {
				Run(*scoped, "BEGIN");
			}
			EXPECT_EQ(BinderError(*scoped, export_sql),
			          "Cannot export catalog \"p\": a dependency links one of its entries to an entry outside the "
			          "connection's reach");
			EXPECT_FALSE(std::filesystem::exists(folder));
			if (in_transaction) {
				Run(*scoped, "ROLLBACK");
			}
		}
		for (auto &sql : test_case.cleanup) {
			Run(admin, sql);
		}
	}
	// with nothing out of reach the export goes ahead, and writes the one table that the scope reaches
	Run(*scoped, export_sql);
	std::set<string> written;
	for (auto &file : std::filesystem::directory_iterator(folder)) {
		written.insert(file.path().filename().string());
	}
	EXPECT_EQ(written, (std::set<string> {"ab___t.csv", "load.sql", "schema.sql"}));
}

} // namespace
} // namespace duckdb
