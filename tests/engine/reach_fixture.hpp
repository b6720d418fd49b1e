#pragma once

#include "statement_fixture.hpp"

namespace duckdb {

//! Catalogs p and q, each with schemas main, ab_1 and cd holding a table t whose one row names its schema
class ReachFixture : public StatementFixture {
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

	//! The engine's refusal to attach a file that another database holds, without the holder's name
	static string FileConflict(const string &name, const string &path) {
		return "Unique file handle conflict: Cannot attach \"" + name + "\" - the database file \"" + path +
		       "\" is already attached";
	}

	//! Attaches the reserved catalog that tenants share; returns a connection of tenant 42 scoped to its schemas there
	unique_ptr<Connection> AirportTenant() {
		Attach(airport);
		auto tenant = TenantConnection("42");
		ScopeOn(*tenant, CatalogAccessScopeType::SCHEMA_PREFIX, airport, "__QM_u42__");
		return tenant;
	}

	const string airport = "__qm_airport_main";

	//! Entries of p.ab_1 that entries of p.hidden_cd, a schema that a scope on p with the prefix ab_ does not reach,
	//! depend on or are owned by: the sequence seq and the type mood, which hidden_cd's tables use, and the table owner,
	//! which owns the sequence hidden_cd.owned
	void CreateHiddenDependents() {
		for (auto sql : {"CREATE SEQUENCE p.ab_1.seq", "CREATE TYPE p.ab_1.mood AS ENUM ('a')",
		                 "CREATE TABLE p.ab_1.owner (i INTEGER)", "CREATE SCHEMA p.hidden_cd",
		                 "CREATE TABLE p.hidden_cd.counted (i INTEGER DEFAULT nextval('p.ab_1.seq'))",
		                 "CREATE TABLE p.hidden_cd.moody (m p.ab_1.mood)", "CREATE SEQUENCE p.hidden_cd.owned",
		                 "ALTER SEQUENCE p.hidden_cd.owned OWNED BY ab_1.owner"}) {
			Run(admin, sql);
		}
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

} // namespace duckdb
