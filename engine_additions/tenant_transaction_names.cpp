/*
 * Keeps a set of names behind one mutex. Remember adds a name under it, and Remembers looks a name
 * up under it.
 */
#include "duckdb/main/tenant_transaction_names.hpp"

namespace duckdb {

void TenantTransactionNames::Remember(const string &name) {
	lock_guard<mutex> guard(lock);
	names.insert(name);
}

bool TenantTransactionNames::Remembers(const string &name) const {
	lock_guard<mutex> guard(lock);
	return names.find(name) != names.end();
}

} // namespace duckdb
