#pragma once

#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

namespace duckdb {

//! One statement and the binder error expected of it, empty for success
struct Statement {
	string sql;
	string error;
};

//! Runs statements on restricted connections and checks that a refused one changed nothing, with a temporary folder
//! for the files they read and write
class StatementFixture : public EngineFixture {
protected:
	//! Runs each statement on the connection; a refused one must leave everything as it was
	void ExpectOutcomes(Connection &connection, const vector<Statement> &statements) {
		for (auto &statement : statements) {
			auto before = Snapshot();
			EXPECT_EQ(BinderError(connection, statement.sql), statement.error) << statement.sql;
			if (!statement.error.empty()) {
				EXPECT_EQ(Snapshot(), before) << statement.sql;
			}
		}
	}

	//! Everything a refused statement could have changed, as the unrestricted connection sees it: the attached
	//! databases, their schemas, views, sequences, types and dependencies, and every table's comment, columns and rows
	string Snapshot() {
		string snapshot;
		for (auto sql : {"SELECT database_name FROM duckdb_databases() ORDER BY 1",
		                 "SELECT database_name || '.' || schema_name FROM duckdb_schemas() ORDER BY 1",
		                 "SELECT database_name || '.' || schema_name || '.' || view_name FROM duckdb_views() "
		                 "WHERE NOT internal ORDER BY 1",
		                 "SELECT database_name || '.' || schema_name || '.' || sequence_name FROM duckdb_sequences() "
		                 "ORDER BY 1",
		                 "SELECT database_name || '.' || schema_name || '.' || type_name FROM duckdb_types() "
		                 "WHERE NOT internal ORDER BY 1",
		                 "SELECT table_name || ' ' || coalesce(comment, '') FROM duckdb_tables() ORDER BY ALL",
		                 "SELECT objid || ' ' || refobjid || ' ' || deptype FROM duckdb_dependencies() ORDER BY 1"}) {
			for (auto &line : Column(admin, sql)) {
				snapshot += line + "\n";
			}
		}
		auto tables = admin.Query("SELECT database_name, schema_name, table_name FROM duckdb_tables() ORDER BY ALL");
		for (idx_t row = 0; row < tables->RowCount(); row++) {
			auto table = Quote(tables->GetValue(0, row).ToString()) + "." + Quote(tables->GetValue(1, row).ToString()) +
			             "." + Quote(tables->GetValue(2, row).ToString());
			snapshot += table + "\n" + admin.Query("SELECT * FROM " + table + " ORDER BY ALL")->ToString();
		}
		return snapshot;
	}

	//! A path in the temporary folder, as an SQL literal
	string FileLiteral(const string &name) {
		return Literal((files.path() / name).string());
	}

	test_support::TempDir files;
	string rows_file = (files.path() / "rows.csv").string();
	string copied_file = (files.path() / "copied.csv").string();
};

} // namespace duckdb
