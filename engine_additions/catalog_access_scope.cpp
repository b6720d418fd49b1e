#include "duckdb/main/catalog_access_scope.hpp"

#include "duckdb/catalog/default/default_schemas.hpp"
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/tenant_context.hpp"

namespace duckdb {

bool CatalogAccessScope::AllowsSchema(const string &catalog_name, const string &schema_name) const {
	if (type == CatalogAccessScopeType::NONE) {
		return true;
	}
	if (StringUtil::CIEquals(catalog_name, physical_catalog)) {
		if (type == CatalogAccessScopeType::FULL_CATALOG) {
			return true;
		}
		// further catalogs turn the prefix into the one admitted schema name
		if (!allowed_schemas.empty()) {
			return StringUtil::CIEquals(schema_name, schema_prefix);
		}
		return CIStartsWith(schema_name, schema_prefix);
	}
	auto entry = allowed_schemas.find(catalog_name);
	if (entry == allowed_schemas.end()) {
		return false;
	}
	return entry->second.find(schema_name) != entry->second.end();
}

bool CatalogAccessScope::AdmitsCatalog(const string &catalog_name) const {
	return StringUtil::CIEquals(catalog_name, physical_catalog) ||
	       allowed_schemas.find(catalog_name) != allowed_schemas.end();
}

bool CatalogAccessScope::AdmitsPartOf(const string &catalog_name) const {
	if (type == CatalogAccessScopeType::FULL_CATALOG && StringUtil::CIEquals(catalog_name, physical_catalog)) {
		return false;
	}
	return type != CatalogAccessScopeType::NONE && AdmitsCatalog(catalog_name);
}

bool IsSchemaWithinScope(ClientContext &context, const string &catalog_name, const string &schema_name) {
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	if (scope.type == CatalogAccessScopeType::NONE || scope.type == CatalogAccessScopeType::FULL_CATALOG) {
		return true;
	}
	// no statement can create a schema under the names of the engine's own; temp and system name catalogs, so a
	// schema called so was made by a user and is shared by everyone who passes it
	if (DefaultSchemaGenerator::IsDefaultSchema(schema_name)) {
		return true;
	}
	return scope.AllowsSchema(catalog_name, schema_name);
}

void VerifySchemaWithinScope(ClientContext &context, const string &catalog_name, const string &schema_name) {
	if (IsSchemaWithinScope(context, catalog_name, schema_name)) {
		return;
	}
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	throw BinderException("Schema \"%s\" is outside the scoped schema prefix \"%s\"", schema_name, scope.schema_prefix);
}

} // namespace duckdb
