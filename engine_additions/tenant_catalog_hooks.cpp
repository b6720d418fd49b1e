#include "duckdb/main/tenant_catalog_hooks.hpp"

#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/catalog_access_scope.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/tenant_isolation.hpp"
#include "duckdb/main/tenant_resource_metrics.hpp"

namespace duckdb {

static constexpr const char *RESERVED_CATALOG_PREFIX = "__qm_airport_";

//! Reserved catalogs are open to a tenant only as the physical catalog of a schema-prefix scope
static bool IsReservedCatalog(const CatalogAccessScope &scope, const string &name) {
	if (!CIStartsWith(name, RESERVED_CATALOG_PREFIX)) {
		return false;
	}
	return scope.type != CatalogAccessScopeType::SCHEMA_PREFIX || !StringUtil::CIEquals(name, scope.physical_catalog);
}

static bool CarriesOtherTenantMarker(const TenantContext &tenant, const string &name) {
	return TenantContext::LooksLikeTenantPrefix(name) && !tenant.HasTenantPrefix(name);
}

void TenantCatalogHooks::OnNamedSchemaLookup(ClientContext &context, AttachedDatabase &database,
                                             const string &schema_name) {
	if (database.IsSystem() || database.IsTemporary()) {
		return;
	}
	VerifySchemaWithinScope(context, database.GetName(), schema_name);
}

vector<reference<SchemaCatalogEntry>> TenantCatalogHooks::OnSchemasScanned(ClientContext &context,
                                                                           AttachedDatabase &database,
                                                                           vector<reference<SchemaCatalogEntry>> schemas) {
	if (!database.IsSystem()) {
		schemas = TenantIsolation::FilterSchemas(context, std::move(schemas));
	}
	if (ClientConfig::GetConfig(context).catalog_scope.type != CatalogAccessScopeType::SCHEMA_PREFIX) {
		return schemas;
	}
	vector<reference<SchemaCatalogEntry>> scoped_schemas;
	for (auto &schema : schemas) {
		if (IsSchemaWithinScope(context, database.GetName(), schema.get().name)) {
			scoped_schemas.push_back(schema);
		}
	}
	return scoped_schemas;
}

shared_ptr<AttachedDatabase> TenantCatalogHooks::ResolveDatabase(ClientContext &context, const string &name,
                                                                 const database_lookup_t &lookup) {
	auto &tenant = TenantIsolation::GetTenant(context);
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	if (tenant.IsActive() && (IsReservedCatalog(scope, name) || CarriesOtherTenantMarker(tenant, name))) {
		throw BinderException("Catalog \"%s\" does not exist!", name);
	}
	// the name as given wins over the tenant's prefixed form of it
	auto database = lookup(name);
	if (!database && tenant.IsActive()) {
		auto transformed_name = TenantIsolation::TransformCatalogName(context, name);
		if (transformed_name != name) {
			database = lookup(transformed_name);
		}
	}
	if (database && scope.type != CatalogAccessScopeType::NONE && !scope.AdmitsCatalog(database->GetName())) {
		throw BinderException("Catalog \"%s\" is outside the scoped physical catalog \"%s\"", database->GetName(),
		                      scope.physical_catalog);
	}
	return database;
}

bool TenantCatalogHooks::HidesDatabase(ClientContext &context, const string &database_name) {
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	if (scope.type != CatalogAccessScopeType::NONE && !scope.AdmitsCatalog(database_name)) {
		return true;
	}
	auto &tenant = TenantIsolation::GetTenant(context);
	if (!tenant.IsActive()) {
		return false;
	}
	return IsReservedCatalog(scope, database_name) || tenant.IsSystemDatabase(database_name) ||
	       CarriesOtherTenantMarker(tenant, database_name);
}

void TenantCatalogHooks::OnConnectionRemoved(ClientContext &context) {
	if (!context.client_data || !context.client_data->resource_metrics) {
		return;
	}
	context.client_data->resource_metrics->OnConnectionClose();
}

} // namespace duckdb
