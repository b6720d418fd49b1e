/*
 * Recognises and builds tenant-scoped names, where a tenant's names carry the marker, the tenant
 * id and a closing "__", matched without regard to letter case. TenantContext holds the tenant_id
 * and the system_databases list. An empty tenant_id makes it inactive, and then prefixing and the
 * prefix checks pass names through unchanged. FindTenantPrefix is the shared scanner behind both
 * the current tenant's prefix check and the test for any tenant's marker.
 */
#include "duckdb/main/tenant_context.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/string_util.hpp"

namespace duckdb {

static constexpr const char *TENANT_MARKER = "__qm_u";
// Must equal the byte length of TENANT_MARKER, because identifiers are read from this offset past
// the marker.
static constexpr idx_t TENANT_MARKER_LENGTH = 6;
static constexpr const char *MARKER_END = "__";

//! Only the C locale's letters and digits count: bytes 0x80 and above never belong to an identifier
static bool IsIdentifierByte(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns the offset of the first marker that is followed by one or more identifier bytes and then
// "__", or INVALID_INDEX if there is none. Example: in "x__QM_uab__t" the marker is at 1, the
// identifier starts at 7, "__" is at 9 and "ab" is valid, so the result is 1.
idx_t FindTenantPrefix(const string &name) {
	if (name.empty()) {
		return DConstants::INVALID_INDEX;
	}
	// ASCII folding keeps the length, so positions in the folded copy hold in the name itself
	auto folded = StringUtil::Lower(name);
	idx_t search_start = 0;
	while (true) {
		auto marker_pos = folded.find(TENANT_MARKER, search_start);
		if (marker_pos == string::npos) {
			return DConstants::INVALID_INDEX;
		}
		auto identifier_start = marker_pos + TENANT_MARKER_LENGTH;
		auto end_pos = folded.find(MARKER_END, identifier_start);
		// Requiring end_pos > identifier_start rejects an empty id, as in "__qm_u__".
		if (end_pos != string::npos && end_pos > identifier_start) {
			bool valid_identifier = true;
			for (idx_t i = identifier_start; i < end_pos; i++) {
				if (!IsIdentifierByte(folded[i])) {
					valid_identifier = false;
					break;
				}
			}
			if (valid_identifier) {
				return marker_pos;
			}
		}
		// Resuming just past the marker always moves forward, so the loop ends. A later marker can
		// still match, as in "__qm_u__qm_ub__", where the second marker at 6 is found.
		search_start = identifier_start;
	}
}

// The size guard keeps the compare within str, since only prefix.size() bytes of str are read.
bool CIStartsWith(const string &str, const string &prefix) {
	if (prefix.size() > str.size()) {
		return false;
	}
	return StringUtil::CIEquals(str.c_str(), prefix.size(), prefix.c_str(), prefix.size());
}

bool TenantContext::IsActive() const {
	return !tenant_id.empty();
}

string TenantContext::GetPrefix() const {
	if (!IsActive()) {
		return string();
	}
	// The marker is written as "__QM_u" here. FilterSchemas matches schema names against this
	// exact case.
	return "__QM_u" + tenant_id + "__";
}

string TenantContext::PrefixName(const string &name) const {
	if (!IsActive() || name.empty()) {
		return name;
	}
	return GetPrefix() + name;
}

// An entry ending in "_" matches any name that begins with it. Any other entry must equal the
// whole name. Both comparisons ignore letter case.
bool TenantContext::IsSystemDatabase(const string &name) const {
	if (name.empty()) {
		return false;
	}
	auto folded_name = StringUtil::Lower(name);
	for (auto &entry : system_databases) {
		if (entry.empty()) {
			continue;
		}
		auto folded_entry = StringUtil::Lower(entry);
		if (StringUtil::EndsWith(folded_entry, "_")) {
			if (StringUtil::StartsWith(folded_name, folded_entry)) {
				return true;
			}
		} else if (folded_name == folded_entry) {
			return true;
		}
	}
	return false;
}

bool TenantContext::IsSpecialSchema(const string &schema_name) const {
	if (schema_name.empty()) {
		return false;
	}
	static const case_insensitive_set_t special_schemas {"information_schema", "pg_catalog", "temp", "system"};
	return special_schemas.find(schema_name) != special_schemas.end();
}

bool TenantContext::HasTenantPrefix(const string &name) const {
	if (!IsActive() || name.empty()) {
		return false;
	}
	auto marker_pos = FindTenantPrefix(name);
	if (marker_pos == DConstants::INVALID_INDEX) {
		return false;
	}
	// Only the first valid marker is tested, and it may sit inside the name. Example: for tenant
	// "ab", "db__qm_uab__x" has its marker at 2, and "__qm_uab__x" starts with "__QM_uab__" when
	// case is ignored.
	return CIStartsWith(name.substr(marker_pos), GetPrefix());
}

// Static, because it detects any tenant's marker and not only the current tenant's.
bool TenantContext::LooksLikeTenantPrefix(const string &name) {
	return FindTenantPrefix(name) != DConstants::INVALID_INDEX;
}

} // namespace duckdb
