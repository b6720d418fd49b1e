#pragma once

#include "duckdb/common/common.hpp"

#include <functional>

namespace duckdb {

class AttachedDatabase;
class ClientContext;
class SchemaCatalogEntry;

//! The single calls through which the engine's catalog lookups, listings and connection removal apply the tenant
//! rules and the catalog access scope.
struct TenantCatalogHooks {
	//! Looks a database up by name
	using database_lookup_t = std::function<shared_ptr<AttachedDatabase>(const string &name)>;

	//! Before a lookup in a named schema of the database: throws when the schema is outside the scope
	static void OnNamedSchemaLookup(ClientContext &context, AttachedDatabase &database, const string &schema_name);
	//! After the database's schemas were scanned: the ones the connection may see
	static vector<reference<SchemaCatalogEntry>> OnSchemasScanned(ClientContext &context, AttachedDatabase &database,
	                                                              vector<reference<SchemaCatalogEntry>> schemas);
	//! The database a connection reaches under the name, or null; throws for a name it must not reach
	static shared_ptr<AttachedDatabase> ResolveDatabase(ClientContext &context, const string &name,
	                                                    const database_lookup_t &lookup);
	//! Whether the database is left out of the connection's listing
	static bool HidesDatabase(ClientContext &context, const string &database_name);
	//! Under the connection manager's lock, as the connection goes away
	static void OnConnectionRemoved(ClientContext &context);
};

} // namespace duckdb
