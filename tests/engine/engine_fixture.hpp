#pragma once

#include "duckdb.hpp"
#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_data.hpp"

#include <gtest/gtest.h>

namespace duckdb {

//! One in-memory engine with an untouched admin connection that attaches catalogs, and helpers to open connections
//! that act for a tenant or under a scope.
class EngineFixture : public ::testing::Test {
protected:
	DuckDB db {nullptr};
	Connection admin {db};

	//! Attaches an in-memory catalog with a table main.t whose one row names the catalog
	void Attach(const string &name) {
		Run(admin, "ATTACH ':memory:' AS " + Quote(name));
		Run(admin, "CREATE TABLE " + Quote(name) + ".main.t AS SELECT " + Literal(name) + " AS origin");
	}

	//! Makes a database file at the path with a table main.t whose one row is the origin; returns the path as an SQL
	//! literal
	string MakeDatabaseFile(const string &path, const string &origin) {
		auto file = Literal(path);
		Run(admin, "ATTACH " + file + " AS making");
		Run(admin, "CREATE TABLE making.main.t AS SELECT " + Literal(origin) + " AS origin");
		Run(admin, "DETACH making");
		return file;
	}

	void Run(Connection &connection, const string &sql) {
		auto result = connection.Query(sql);
		ASSERT_FALSE(result->HasError()) << sql << ": " << result->GetError();
	}

	unique_ptr<Connection> TenantConnection(const string &tenant_id, vector<string> system_databases = {}) {
		auto connection = make_uniq<Connection>(db);
		auto &tenant = ClientData::Get(*connection->context).tenant;
		tenant.tenant_id = tenant_id;
		tenant.system_databases = std::move(system_databases);
		return connection;
	}

	//! Sets the default catalog and schema without the lookups that USE makes, which a scope or tenant may refuse
	static void SetDefault(Connection &connection, const string &catalog, const string &schema) {
		ClientData::Get(*connection.context)
		    .catalog_search_path->Set(CatalogSearchEntry(catalog, schema), CatalogSetPathType::SET_DIRECTLY);
	}

	static CatalogAccessScope &Scope(Connection &connection) {
		return ClientConfig::GetConfig(*connection.context).catalog_scope;
	}

	//! Puts the connection under a scope on the physical catalog; returned for further catalogs to be added
	static CatalogAccessScope &ScopeOn(Connection &connection, CatalogAccessScopeType type,
	                                   const string &physical_catalog, const string &schema_prefix) {
		auto &scope = Scope(connection);
		scope.type = type;
		scope.physical_catalog = physical_catalog;
		scope.schema_prefix = schema_prefix;
		return scope;
	}

	//! The first column of every row, as text; fails the test on an error
	static vector<string> Column(Connection &connection, const string &sql) {
		auto result = connection.Query(sql);
		vector<string> values;
		EXPECT_FALSE(result->HasError()) << sql << ": " << result->GetError();
		if (result->HasError()) {
			return values;
		}
		for (idx_t row = 0; row < result->RowCount(); row++) {
			values.push_back(result->GetValue(0, row).ToString());
		}
		return values;
	}

	//! The binder error a statement raises, without the position in the query, or "" when it succeeds; any other error
	//! fails the test
	static string BinderError(Connection &connection, const string &sql) {
		auto result = connection.Query(sql);
		if (!result->HasError()) {
			return "";
		}
		auto &error = result->GetErrorObject();
		EXPECT_EQ(error.Type(), ExceptionType::BINDER) << sql << ": " << error.Message();
		return WithoutQueryPosition(error.RawMessage());
	}

	//! The message without the position in the query that some routes add
	static string WithoutQueryPosition(const string &message) {
		return message.substr(0, message.find("\n\nLINE "));
	}

	//! The refusal of a schema outside the connection's scope
	static string SchemaOutside(const string &schema, const string &prefix) {
		return "Schema \"" + schema + "\" is outside the scoped schema prefix \"" + prefix + "\"";
	}
	//! The refusal of a catalog outside the connection's scope
	static string CatalogOutside(const string &catalog, const string &physical_catalog) {
		return "Catalog \"" + catalog + "\" is outside the scoped physical catalog \"" + physical_catalog + "\"";
	}
	//! The refusal to act on the whole of a catalog of which the scope admits only some schemas
	static string PartlyWithinScope(const string &catalog) {
		return "Cannot replace, reconfigure or detach catalog \"" + catalog +
		       "\": the scope admits only some of its schemas";
	}
	//! The refusal to drop or change an entry that a dependency links to an entry out of the connection's reach
	static string LinkedOutOfReach(const string &entry) {
		return "Cannot drop or change \"" + entry +
		       "\": a dependency links it to an entry outside the connection's reach";
	}
	//! The refusal of a catalog the tenant may not know of, which reads as if it did not exist
	static string MissingCatalog(const string &name) {
		return "Catalog \"" + name + "\" does not exist!";
	}

	static string Quote(const string &name) {
		return "\"" + name + "\"";
	}
	static string Literal(const string &text) {
		return "'" + text + "'";
	}
};

} // namespace duckdb
