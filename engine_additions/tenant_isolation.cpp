/*
 * Applies the client's tenant to catalog names and schema listings. TransformCatalogName maps a
 * requested catalog name to the tenant's own catalog, and FilterSchemas keeps only the schemas the
 * tenant may see. Both return their input untouched when no tenant is active.
 */
#include "duckdb/main/tenant_isolation.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/database_manager.hpp"

namespace duckdb {

const TenantContext &TenantIsolation::GetTenant(ClientContext &context) {
	return ClientData::Get(context).tenant;
}

string TenantIsolation::TransformCatalogName(ClientContext &context, const string &name) {
	auto &tenant = GetTenant(context);
	if (!tenant.IsActive() || name.empty()) {
		return name;
	}
	// The "memory" catalog and the default database are shared and are never prefixed.
	if (StringUtil::CIEquals(name, "memory") ||
	    StringUtil::CIEquals(name, DatabaseManager::GetDefaultDatabase(context))) {
		return name;
	}
	// A name that is already the tenant's own passes through, so a second transform changes
	// nothing.
	if (tenant.IsSystemDatabase(name) || tenant.HasTenantPrefix(name)) {
		return name;
	}
	// Example: for tenant "ab", "sales" becomes "__QM_uab__sales".
	if (!TenantContext::LooksLikeTenantPrefix(name)) {
		return tenant.PrefixName(name);
	}
	// A name carrying another tenant's marker is reported as missing rather than prefixed.
	throw BinderException("Catalog \"%s\" does not exist!", name);
}

vector<reference<SchemaCatalogEntry>> TenantIsolation::FilterSchemas(ClientContext &context,
                                                                     vector<reference<SchemaCatalogEntry>> schemas) {
	auto &tenant = GetTenant(context);
	if (!tenant.IsActive()) {
		return schemas;
	}
	auto prefix = tenant.GetPrefix();
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	// The tests run in order. The temp catalog is always shown. System databases are hidden even
	// when the scope would allow them. Next come the scope, the special schemas and the tenant's
	// prefixed catalogs. Finally a schema must begin with the prefix.
	auto is_visible = [&](SchemaCatalogEntry &schema) {
		auto &catalog_name = schema.ParentCatalog().GetName();
		if (StringUtil::CIEquals(catalog_name, TEMP_CATALOG)) {
			return true;
		}
		if (tenant.IsSystemDatabase(catalog_name)) {
			return false;
		}
		if (scope.type == CatalogAccessScopeType::SCHEMA_PREFIX && scope.AllowsSchema(catalog_name, schema.name)) {
			return true;
		}
		if (tenant.IsSpecialSchema(schema.name) || tenant.HasTenantPrefix(catalog_name)) {
			return true;
		}
		// unlike every other tenant test, a schema's own prefix must match in the exact letter case
		return StringUtil::StartsWith(schema.name, prefix);
	};
	vector<reference<SchemaCatalogEntry>> visible_schemas;
	for (auto &schema : schemas) {
		if (is_visible(schema.get())) {
			visible_schemas.push_back(schema);
		}
	}
	return visible_schemas;
}

} // namespace duckdb
