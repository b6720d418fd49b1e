#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

//! The tenant a connection acts for. Catalogs of a tenant carry its prefix "__QM_u<tenant_id>__"; the rules below
//! map the names a tenant gives onto those catalogs and keep it away from every other tenant's.
struct TenantContext {
	//! The tenant's id, used in the prefix exactly as stored; empty when the connection acts for no tenant
	string tenant_id;
	//! Catalog names never prefixed for the tenant and never listed to it; an entry ending in "_" stands for every
	//! name that begins with it
	vector<string> system_databases;

	//! Whether the connection acts for a tenant
	bool IsActive() const;
	//! "__QM_u" + tenant_id + "__", or empty without a tenant
	string GetPrefix() const;
	//! The name behind the tenant's prefix; unchanged without a tenant or for an empty name
	string PrefixName(const string &name) const;
	//! Whether the name is one of system_databases, compared case-insensitively
	bool IsSystemDatabase(const string &name) const;
	//! Whether the schema is information_schema, pg_catalog, temp or system, in any letter case
	bool IsSpecialSchema(const string &schema_name) const;
	//! Whether the first tenant marker of the name is this tenant's own prefix
	bool HasTenantPrefix(const string &name) const;
	//! Whether the name carries any tenant's marker
	static bool LooksLikeTenantPrefix(const string &name);
};

//! Position of the first tenant marker ("__qm_u", an identifier of [A-Za-z0-9_], "__") in the name, compared
//! case-insensitively; DConstants::INVALID_INDEX when there is none
idx_t FindTenantPrefix(const string &name);

//! Whether str begins with prefix, folding only ASCII letters
bool CIStartsWith(const string &str, const string &prefix);

} // namespace duckdb
