#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/main/tenant_context.hpp"

namespace duckdb {

class ClientContext;
class SchemaCatalogEntry;

//! The tenant rules applied to the names a connection looks up and to the schemas it is shown.
class TenantIsolation {
public:
	//! The tenant of the connection
	static const TenantContext &GetTenant(ClientContext &context);
	//! The catalog name as the tenant means it: its own prefix in front of an unmarked name. Throws a
	//! BinderException for a name that carries another tenant's marker.
	static string TransformCatalogName(ClientContext &context, const string &name);
	//! The schemas the tenant may see, in their order; the list itself without a tenant
	static vector<reference<SchemaCatalogEntry>> FilterSchemas(ClientContext &context,
	                                                           vector<reference<SchemaCatalogEntry>> schemas);
};

} // namespace duckdb
