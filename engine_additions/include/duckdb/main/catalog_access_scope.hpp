#pragma once

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/common.hpp"

namespace duckdb {

class ClientContext;

enum class CatalogAccessScopeType : uint8_t { NONE = 0, SCHEMA_PREFIX = 1, FULL_CATALOG = 2 };

//! Confines a connection to one physical catalog (wholly, or to the schemas under a prefix) plus further catalogs,
//! each with an explicit set of schemas.
struct CatalogAccessScope {
	//! The scoped catalog
	string physical_catalog;
	//! Under SCHEMA_PREFIX, the prefix of the schemas reachable in physical_catalog; when allowed_schemas is not
	//! empty, the one schema name reachable there
	string schema_prefix;
	//! Further catalogs the scope admits, each with the schemas admitted in it
	case_insensitive_map_t<case_insensitive_set_t> allowed_schemas;
	CatalogAccessScopeType type = CatalogAccessScopeType::NONE;

	//! Whether the schema of the catalog lies within the scope
	bool AllowsSchema(const string &catalog_name, const string &schema_name) const;
	//! Whether the catalog is the physical catalog or one of allowed_schemas
	bool AdmitsCatalog(const string &catalog_name) const;
	//! Whether the scope admits some schemas of the catalog but not all of them
	bool AdmitsPartOf(const string &catalog_name) const;
};

//! Whether the connection's scope lets it reach the schema of the catalog; the engine's own information_schema and
//! pg_catalog are always reachable
bool IsSchemaWithinScope(ClientContext &context, const string &catalog_name, const string &schema_name);
//! Throws a BinderException naming the schema when IsSchemaWithinScope is false
void VerifySchemaWithinScope(ClientContext &context, const string &catalog_name, const string &schema_name);

} // namespace duckdb
