#pragma once

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/common.hpp"
#include "duckdb/common/mutex.hpp"

namespace duckdb {

//! The plain catalog names that a tenant's transaction reached under the tenant's prefix. Each keeps that meaning
//! until the transaction ends, whatever another connection attaches under the plain name meanwhile.
class TenantTransactionNames {
public:
	//! Records that the name reached the tenant's prefixed catalog
	void Remember(const string &name);
	//! Whether the name reached the tenant's prefixed catalog earlier in the transaction
	bool Remembers(const string &name) const;

private:
	//! A query's threads may look names up at once
	mutable mutex lock;
	case_insensitive_set_t names;
};

} // namespace duckdb
