// The tenant and scope rules that need no connection.
#include "duckdb/main/catalog_access_scope.hpp"
#include "duckdb/main/tenant_context.hpp"
#include "duckdb/main/tenant_resource_metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace duckdb {
namespace {

// The value FindTenantPrefix returns when no marker is found.
constexpr idx_t NO_MARKER = DConstants::INVALID_INDEX;

TEST(FindTenantPrefix, FindsTheFirstWellFormedMarker) {
	struct Case {
		string name;
		idx_t expected;
	};
	// A marker is "__qm_u" in any case, followed by a non-empty identifier that ends at the first
	// "__". A hyphen, dot, space or byte above 0x7f spoils it. The result is the offset of the
	// first well-formed marker, and a malformed one does not stop the search. For
	// "__qm_u__qm_u7__x", the identifier at offset 0 would be empty, so the search finds the
	// marker at 6.
	const vector<Case> cases {
	    {"", NO_MARKER},
	    {"plain", NO_MARKER},
	    {"__qm_u42__db", 0},
	    {"__QM_U42__db", 0},
	    {"lead__qm_u42__", 4},
	    {"__qm_u__db", NO_MARKER},          // empty identifier
	    {"__qm_u4-2__db", NO_MARKER},       // hyphen
	    {"__qm_u4.2__db", NO_MARKER},       // dot
	    {"__qm_u4 2__db", NO_MARKER},       // space
	    {"__qm_u4\xc3\xa9__db", NO_MARKER}, // bytes above 0x7f are no letters
	    {"__qm_u42", NO_MARKER},            // no closing "__"
	    {"__qm_u__qm_u7__x", 6},            // the search goes on after an empty identifier
	    {"__qm_u-__qm_u7__x", 7},
	    {"__qm_u7__a__qm_u42__b", 0},
	    {"__qm_u_x__db", 0}, // the identifier runs to the first "__": "_x"
	};
	for (auto &test_case : cases) {
		EXPECT_EQ(FindTenantPrefix(test_case.name), test_case.expected) << test_case.name;
		// LooksLikeTenantPrefix is true exactly when a marker is found at any offset, not only at
		// offset 0.
		EXPECT_EQ(TenantContext::LooksLikeTenantPrefix(test_case.name), test_case.expected != NO_MARKER)
		    << test_case.name;
	}
}

// Only ASCII letters are folded: an empty prefix always matches, a longer prefix never does, and
// non-ASCII bytes must match exactly.
TEST(CIStartsWith, FoldsOnlyAsciiLetters) {
	EXPECT_TRUE(CIStartsWith("__QM_AIRPORT_x", "__qm_airport_"));
	EXPECT_TRUE(CIStartsWith("abc", ""));
	EXPECT_TRUE(CIStartsWith("abc", "ABC"));
	EXPECT_FALSE(CIStartsWith("ab", "abc"));
	EXPECT_FALSE(CIStartsWith("\xc3\x89x", "\xc3\xa9"));
}

// A default context is inactive, so names stay unchanged and no name counts as carrying its
// prefix.
TEST(TenantContext, WithoutTenantNamesStayAsTheyAre) {
	TenantContext tenant;
	EXPECT_FALSE(tenant.IsActive());
	EXPECT_EQ(tenant.GetPrefix(), "");
	EXPECT_EQ(tenant.PrefixName("db"), "db");
	EXPECT_FALSE(tenant.HasTenantPrefix("__QM_u42__db"));
}

// The prefix is "__QM_u" plus the id as stored plus "__". PrefixName always prepends it, except to
// the empty name, which stays empty.
TEST(TenantContext, PrefixesNamesWithTheIdAsStored) {
	TenantContext tenant {"42", {}};
	EXPECT_TRUE(tenant.IsActive());
	EXPECT_EQ(tenant.GetPrefix(), "__QM_u42__");
	EXPECT_EQ(tenant.PrefixName("db"), "__QM_u42__db");
	EXPECT_EQ(tenant.PrefixName("__QM_u42__db"), "__QM_u42____QM_u42__db"); // an existing prefix is not looked for
	EXPECT_EQ(tenant.PrefixName(""), "");
	EXPECT_EQ((TenantContext {"Ab", {}}).GetPrefix(), "__QM_uAb__");
}

// Only the first marker's identifier is compared with the tenant id, so a later marker for this
// tenant is ignored. Because the identifier ends at the first "__", "__QM_ua__b__db" reads as
// tenant "a".
TEST(TenantContext, HasTenantPrefixComparesOnlyTheFirstMarker) {
	struct Case {
		string tenant_id;
		string name;
		bool expected;
	};
	const vector<Case> cases {
	    {"42", "__QM_u42__db", true},
	    {"42", "__qm_u42__db", true},
	    {"42", "lead__QM_u42__db", true},
	    {"42", "__QM_u7__db", false},
	    {"42", "__QM_u7__x__QM_u42__db", false},
	    {"42", "db", false},
	    {"42", "", false},
	    {"a", "__QM_ua__b__db", true}, // tenant a__b's names also begin with tenant a's prefix
	    {"4-2", "__QM_u4-2__db", false}, // a prefix the marker search cannot see
	};
	for (auto &test_case : cases) {
		TenantContext tenant {test_case.tenant_id, {}};
		EXPECT_EQ(tenant.HasTenantPrefix(test_case.name), test_case.expected)
		    << test_case.tenant_id << " " << test_case.name;
	}
}

TEST(TenantContext, IsSystemDatabaseMatchesWholeNamesOrUnderscorePrefixes) {
	// Entries ending in "_" match as case-insensitive prefixes, and others match whole names in
	// any case. The empty entry matches nothing, and "shared" fails against "Shared_" because it
	// lacks the underscore.
	TenantContext tenant {"", {"", "Shared_", "catalog"}};
	struct Case {
		string name;
		bool expected;
	};
	const vector<Case> cases {
	    {"shared_", true}, {"SHARED_x", true}, {"shared", false}, {"catalog", true},
	    {"CATALOG", true}, {"catalog2", false}, {"", false},        {"other", false},
	};
	for (auto &test_case : cases) {
		EXPECT_EQ(tenant.IsSystemDatabase(test_case.name), test_case.expected) << test_case.name;
	}
	EXPECT_FALSE((TenantContext {"", {""}}).IsSystemDatabase("x"));
}

TEST(TenantContext, SpecialSchemasInAnyCase) {
	TenantContext tenant;
	// Only exact names count, ignoring case, so "pg_catalog2" is not special.
	for (auto name : {"information_schema", "PG_CATALOG", "Temp", "system"}) {
		EXPECT_TRUE(tenant.IsSpecialSchema(name)) << name;
	}
	for (auto name : {"main", "", "pg_catalog2"}) {
		EXPECT_FALSE(tenant.IsSpecialSchema(name)) << name;
	}
}

// OnConnectionClose decrements with no floor, so 0 becomes -1. It stamps wall-clock milliseconds
// since the epoch, bracketed by the before and after readings.
TEST(TenantResourceMetrics, ConnectionCloseDecrementsAndStampsTheTime) {
	TenantResourceMetrics metrics;
	auto now_ms = [] {
		return std::chrono::duration_cast<std::chrono::milliseconds>(
		           std::chrono::system_clock::now().time_since_epoch())
		    .count();
	};
	auto before = now_ms();
	metrics.OnConnectionClose();
	auto after = now_ms();
	EXPECT_EQ(metrics.active_connections.load(), -1);
	EXPECT_GE(metrics.last_activity_ms.load(), before);
	EXPECT_LE(metrics.last_activity_ms.load(), after);
}

// A default scope restricts nothing. A prefix scope allows schemas starting with schema_prefix in
// physical_catalog. Once allowed_schemas is non-empty, the physical catalog allows only the schema
// named exactly by the prefix ("AB_" yes, "ab_1" no), plus the listed schemas of listed catalogs.
// A full scope allows every schema of its physical catalog plus the listed ones. Every name is
// compared ignoring case.
TEST(CatalogAccessScope, AllowsSchema) {
	CatalogAccessScope prefix_scope;
	prefix_scope.type = CatalogAccessScopeType::SCHEMA_PREFIX;
	prefix_scope.physical_catalog = "P";
	prefix_scope.schema_prefix = "ab_";

	auto single_schema_scope = prefix_scope;
	single_schema_scope.allowed_schemas["Q"] = {"x"};

	auto full_scope = single_schema_scope;
	full_scope.type = CatalogAccessScopeType::FULL_CATALOG;

	CatalogAccessScope no_scope;
	no_scope.physical_catalog = "p";

	struct Case {
		const char *label;
		// A reference, which is valid because the four scopes outlive the case vector.
		const CatalogAccessScope &scope;
		string catalog;
		string schema;
		bool expected;
	};
	const vector<Case> cases {
	    {"none", no_scope, "other", "main", true},
	    {"prefix", prefix_scope, "p", "ab_1", true},
	    {"prefix", prefix_scope, "P", "AB_2", true},
	    {"prefix", prefix_scope, "p", "main", false},
	    {"prefix", prefix_scope, "q", "ab_1", false},
	    {"single", single_schema_scope, "p", "AB_", true},
	    {"single", single_schema_scope, "p", "ab_1", false},
	    {"single", single_schema_scope, "q", "X", true},
	    {"single", single_schema_scope, "q", "main", false},
	    {"single", single_schema_scope, "r", "x", false},
	    {"full", full_scope, "p", "anything", true},
	    {"full", full_scope, "q", "x", true},
	    {"full", full_scope, "q", "main", false},
	};
	for (auto &test_case : cases) {
		EXPECT_EQ(test_case.scope.AllowsSchema(test_case.catalog, test_case.schema), test_case.expected)
		    << test_case.label << " " << test_case.catalog << "." << test_case.schema;
	}
}

} // namespace
} // namespace duckdb
