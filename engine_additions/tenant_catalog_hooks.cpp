#include "duckdb/main/tenant_catalog_hooks.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/dependency/dependency_entry.hpp"
#include "duckdb/catalog/catalog_entry/schema_catalog_entry.hpp"
#include "duckdb/catalog/catalog_search_path.hpp"
#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/catalog/dependency_manager.hpp"
#include "duckdb/execution/operator/persistent/physical_export.hpp"
#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception/binder_exception.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/catalog_access_scope.hpp"
#include "duckdb/main/client_config.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/client_data.hpp"
#include "duckdb/main/database_file_path_manager.hpp"
#include "duckdb/main/database_manager.hpp"
#include "duckdb/main/tenant_isolation.hpp"
#include "duckdb/main/tenant_resource_metrics.hpp"
#include "duckdb/main/valid_checker.hpp"
#include "duckdb/parser/parsed_data/attach_info.hpp"
#include "duckdb/transaction/meta_transaction.hpp"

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

//! Names the tenant rules refuse before any lookup, as if no such catalog existed
static bool IsHiddenFromTenant(ClientContext &context, const string &name) {
	auto &tenant = TenantIsolation::GetTenant(context);
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	return tenant.IsActive() && (IsReservedCatalog(scope, name) || CarriesOtherTenantMarker(tenant, name));
}

//! Names a tenant is never shown and may neither attach nor detach: the hidden ones and its system databases
static bool IsClosedToTenant(ClientContext &context, const string &name) {
	auto &tenant = TenantIsolation::GetTenant(context);
	return IsHiddenFromTenant(context, name) || (tenant.IsActive() && tenant.IsSystemDatabase(name));
}

//! Whether a scope or a tenant confines the connection at all
static bool IsRestricted(ClientContext &context) {
	return ClientConfig::GetConfig(context).catalog_scope.type != CatalogAccessScopeType::NONE ||
	       TenantIsolation::GetTenant(context).IsActive();
}

static void ThrowMissingCatalog(const string &name) {
	throw BinderException("Catalog \"%s\" does not exist!", name);
}

static void VerifyCatalogWithinScope(const CatalogAccessScope &scope, const string &database_name) {
	if (scope.type != CatalogAccessScopeType::NONE && !scope.AdmitsCatalog(database_name)) {
		throw BinderException("Catalog \"%s\" is outside the scoped physical catalog \"%s\"", database_name,
		                      scope.physical_catalog);
	}
}

//! Replacing, reconfiguring or detaching a catalog reaches every schema in it, which a scope that admits only some
//! may not
static void VerifyWholeCatalogWithinScope(const CatalogAccessScope &scope, const string &database_name,
                                          const string &name) {
	if (scope.AdmitsPartOf(database_name)) {
		throw BinderException(
		    "Cannot replace, reconfigure or detach catalog \"%s\": the scope admits only some of its schemas", name);
	}
}

//! Before a refusal is raised. One raised while the statement executes may follow a change that the statement has
//! already made: the transaction is aborted, as the engine's own dependency errors abort it, so that no later COMMIT
//! keeps the change. The searches and probes that pass a refusal over run while a statement binds.
static void AbortTransactionOnRefusal(ClientContext &context, const string &refusal) {
	if (context.IsExecutingStatement()) {
		ValidChecker::Invalidate(MetaTransaction::Get(context), refusal);
	}
}

//! Runs a check that may refuse, aborting the transaction as AbortTransactionOnRefusal does when it refuses
template <class CHECK>
static auto AbortingOnRefusal(ClientContext &context, CHECK &&check) -> decltype(check()) {
	try {
		return check();
	} catch (BinderException &refusal) {
		AbortTransactionOnRefusal(context, ErrorData(refusal).RawMessage());
		throw;
	}
}

//! The catalog under the name, or null. The refusals of the tenant rules and the scope are the only BinderException a
//! catalog lookup raises: a search passes over a catalog it may not reach as if it were missing, and learns of it
//! through refused.
static optional_ptr<Catalog> LookUpCatalogQuietly(CatalogEntryRetriever &retriever, const string &name, bool &refused) {
	refused = false;
	try {
		return Catalog::GetCatalogEntry(retriever, name);
	} catch (BinderException &) {
		refused = true;
		return nullptr;
	}
}

void TenantCatalogHooks::OnNamedSchemaLookup(ClientContext &context, AttachedDatabase &database,
                                             const string &schema_name) {
	if (database.IsSystem() || database.IsTemporary()) {
		return;
	}
	AbortingOnRefusal(context, [&] { VerifySchemaWithinScope(context, database.GetName(), schema_name); });
}

void TenantCatalogHooks::OnSchemaAccess(CatalogTransaction transaction, AttachedDatabase &database,
                                        const string &schema_name) {
	// the engine's own work (start-up, loading a database) runs without a connection and is not confined
	if (!transaction.HasContext()) {
		return;
	}
	OnNamedSchemaLookup(transaction.GetContext(), database, schema_name);
}

bool TenantCatalogHooks::IsSchemaReachable(ClientContext &context, AttachedDatabase &database,
                                           const string &schema_name) {
	return database.IsSystem() || database.IsTemporary() ||
	       IsSchemaWithinScope(context, database.GetName(), schema_name);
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

vector<CatalogSearchEntry> TenantCatalogHooks::OnSearchEntries(CatalogEntryRetriever &retriever,
                                                               const string &catalog_name, const string &schema_name,
                                                               vector<CatalogSearchEntry> entries) {
	auto &context = retriever.GetContext();
	auto catalog_given = !IsInvalidCatalog(catalog_name);
	if ((catalog_given && !IsInvalidSchema(schema_name)) || !IsRestricted(context)) {
		return entries;
	}
	vector<CatalogSearchEntry> reachable_entries;
	for (auto &entry : entries) {
		// a refusal of a catalog that the statement named stands
		bool refused = false;
		auto catalog = catalog_given ? Catalog::GetCatalogEntry(retriever, entry.catalog)
		                             : LookUpCatalogQuietly(retriever, entry.catalog, refused);
		if (refused) {
			continue;
		}
		// a catalog that does not exist is left to the engine's own error
		if (catalog && !IsSchemaReachable(context, catalog->GetAttached(), entry.schema)) {
			continue;
		}
		reachable_entries.push_back(std::move(entry));
	}
	return reachable_entries;
}

optional_ptr<Catalog> TenantCatalogHooks::ProbeCatalog(CatalogEntryRetriever &retriever, const string &name) {
	bool refused;
	return LookUpCatalogQuietly(retriever, name, refused);
}

optional_ptr<Catalog> TenantCatalogHooks::ProbeDefaultTableCatalog(CatalogEntryRetriever &retriever,
                                                                  const string &name) {
	auto catalog = ProbeCatalog(retriever, name);
	// a default table out of reach is no default table, not a refusal that names its schema
	if (catalog && catalog->HasDefaultTable() &&
	    !IsSchemaReachable(retriever.GetContext(), catalog->GetAttached(), catalog->GetDefaultTableSchema())) {
		return nullptr;
	}
	return catalog;
}

//! Whether a schema that the connection reaches answers to the name where the binder would look for it as a schema
static bool NamesReachableSchema(CatalogEntryRetriever &retriever, const string &name) {
	auto &context = retriever.GetContext();
	auto catalog_names = retriever.GetSearchPath().GetCatalogsForSchema(name);
	if (catalog_names.empty()) {
		catalog_names.push_back(DatabaseManager::GetDefaultDatabase(context));
	}
	for (auto &catalog_name : catalog_names) {
		auto catalog = TenantCatalogHooks::ProbeCatalog(retriever, catalog_name);
		if (catalog && catalog->CheckAmbiguousCatalogOrSchema(context, name)) {
			return true;
		}
	}
	return false;
}

optional_ptr<AttachedDatabase> TenantCatalogHooks::ProbeDatabase(CatalogEntryRetriever &retriever, const string &name) {
	auto &context = retriever.GetContext();
	if (IsHiddenFromTenant(context, name)) {
		return nullptr;
	}
	try {
		return DatabaseManager::Get(context).GetDatabase(context, name);
	} catch (BinderException &) {
		// a catalog outside the scope must not shadow a schema of the same name that lies within it
		if (NamesReachableSchema(retriever, name)) {
			return nullptr;
		}
		throw;
	}
}

void TenantCatalogHooks::OnSearchPathSet(ClientContext &context, CatalogSetPathType set_type,
                                         vector<CatalogSearchEntry> &paths) {
	// a plain name would otherwise be stored as typed, and every later lookup through it would miss
	if (set_type == CatalogSetPathType::SET_DIRECTLY || !TenantIsolation::GetTenant(context).IsActive()) {
		return;
	}
	for (auto &path : paths) {
		if (IsInvalidCatalog(path.catalog)) {
			continue;
		}
		auto catalog = Catalog::GetCatalogEntry(context, path.catalog);
		if (catalog) {
			path.catalog = catalog->GetName();
		}
	}
}

//! The database that the transaction already uses under the name, or null
static shared_ptr<AttachedDatabase> UsedDatabase(MetaTransaction &transaction, const string &name) {
	auto database = transaction.GetReferencedDatabase(name);
	return database ? database->shared_from_this() : nullptr;
}

//! A database found under a name, and whether the tenant's prefix led to it
struct FoundDatabase {
	shared_ptr<AttachedDatabase> database;
	bool through_prefix = false;
};

//! The database the connection means by the name: one its transaction already uses before an attached one, and for a
//! tenant the name as given before its prefixed form, unless the transaction already reached the prefixed form by it
static FoundDatabase FindDatabase(ClientContext &context, const string &name,
                                  const TenantCatalogHooks::database_lookup_t &lookup) {
	auto &transaction = MetaTransaction::Get(context);
	// another connection may have detached or replaced what the transaction uses: taking up the new one would clash
	auto find = [&](const string &find_name) {
		auto database = UsedDatabase(transaction, find_name);
		return database ? database : lookup(find_name);
	};
	auto is_tenant = TenantIsolation::GetTenant(context).IsActive();
	if (is_tenant && transaction.tenant_names.Remembers(name)) {
		auto database = find(TenantIsolation::TransformCatalogName(context, name));
		if (database) {
			return {database, true};
		}
	}
	auto database = find(name);
	if (database || !is_tenant) {
		return {database, false};
	}
	auto prefixed_name = TenantIsolation::TransformCatalogName(context, name);
	if (prefixed_name == name) {
		return {};
	}
	database = find(prefixed_name);
	return {database, database != nullptr};
}

shared_ptr<AttachedDatabase> TenantCatalogHooks::ResolveDatabase(ClientContext &context, const string &name,
                                                                 const database_lookup_t &lookup) {
	return AbortingOnRefusal(context, [&]() -> shared_ptr<AttachedDatabase> {
		if (IsHiddenFromTenant(context, name)) {
			ThrowMissingCatalog(name);
		}
		auto found = FindDatabase(context, name, lookup);
		if (!found.database) {
			return nullptr;
		}
		VerifyCatalogWithinScope(ClientConfig::GetConfig(context).catalog_scope, found.database->GetName());
		// the caller takes the database into use: the name means it until the transaction ends
		if (found.through_prefix) {
			MetaTransaction::Get(context).tenant_names.Remember(name);
		}
		return found.database;
	});
}

//! Whether the database is left out of the connection's listing
static bool HidesDatabase(ClientContext &context, const string &database_name) {
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	if (scope.type != CatalogAccessScopeType::NONE && !scope.AdmitsCatalog(database_name)) {
		return true;
	}
	return IsClosedToTenant(context, database_name);
}

shared_ptr<AttachedDatabase> TenantCatalogHooks::ListedDatabase(ClientContext &context,
                                                                const shared_ptr<AttachedDatabase> &database) {
	auto &name = database->GetName();
	if (HidesDatabase(context, name)) {
		return nullptr;
	}
	if (!context.transaction.HasActiveTransaction()) {
		return database;
	}
	// scanning the one attached now would take it into use under a name the transaction gave another
	auto used = UsedDatabase(MetaTransaction::Get(context), name);
	return used ? used : database;
}

string TenantCatalogHooks::NameToAttach(ClientContext &context, const AttachInfo &info, const AttachOptions &options) {
	auto &name = info.name;
	// the prefix would carry a reserved name past the engine's own test, while the tenant's temp and system still mean
	// the engine's own catalogs
	if (TenantIsolation::GetTenant(context).IsActive() && AttachedDatabase::NameIsReserved(StringUtil::Lower(name))) {
		throw BinderException("Attached database name \"%s\" cannot be used because it is a reserved name", name);
	}
	// a tenant attaches under its own prefix, never a name that belongs to another tenant, the host or the system
	if (IsClosedToTenant(context, name)) {
		ThrowMissingCatalog(name);
	}
	auto database_name = TenantIsolation::TransformCatalogName(context, name);
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	VerifyCatalogWithinScope(scope, database_name);
	// OR REPLACE swaps an attached catalog for another; IF NOT EXISTS with a default table sets it on the attached one
	auto acts_on_attached = info.on_conflict == OnCreateConflict::REPLACE_ON_CONFLICT ||
	                        (info.on_conflict == OnCreateConflict::IGNORE_ON_CONFLICT &&
	                         !options.default_table.name.empty());
	if (acts_on_attached) {
		VerifyWholeCatalogWithinScope(scope, database_name, name);
	}
	return database_name;
}

//! The name to detach when nothing is attached under the name now: the name as given, or else a tenant's prefixed form
//! of it when only that lies within the scope
static string NameToDetachWhenMissing(ClientContext &context, const string &name) {
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	if (scope.type == CatalogAccessScopeType::NONE || scope.AdmitsCatalog(name)) {
		return name;
	}
	auto prefixed_name = TenantIsolation::TransformCatalogName(context, name);
	return scope.AdmitsCatalog(prefixed_name) ? prefixed_name : name;
}

//! The name, or the default database under the spelling the connection keeps it by when the name is that in another
//! letter case: the engine refuses to detach the default database only under that spelling, and would otherwise leave
//! the connection on a detached catalog
static string SpeltAsTheDefault(ClientContext &context, const string &name) {
	auto default_database = DatabaseManager::GetDefaultDatabase(context);
	return StringUtil::CIEquals(name, default_database) ? default_database : name;
}

string TenantCatalogHooks::NameToDetach(ClientContext &context, const string &name) {
	if (!IsRestricted(context)) {
		// the name as given, as the stock engine hands it on
		return SpeltAsTheDefault(context, name);
	}
	if (IsClosedToTenant(context, name)) {
		ThrowMissingCatalog(name);
	}
	// found as a query would find it, without the transaction taking it into use
	auto &manager = DatabaseManager::Get(context);
	auto found = FindDatabase(context, name, [&](const string &lookup_name) {
		return manager.GetDatabase(lookup_name);
	});
	auto database_name = found.database ? found.database->GetName() : NameToDetachWhenMissing(context, name);
	// the engine looks the name up again as it detaches: whatever is attached under it by then must be within reach
	if (IsClosedToTenant(context, database_name)) {
		ThrowMissingCatalog(name);
	}
	auto &scope = ClientConfig::GetConfig(context).catalog_scope;
	VerifyCatalogWithinScope(scope, database_name);
	VerifyWholeCatalogWithinScope(scope, database_name, name);
	return SpeltAsTheDefault(context, database_name);
}

//! The engine's message for a file that another database holds, less the holder's name that it ends with
static string FileConflictMessage(const AttachInfo &info) {
	return StringUtil::Format(
	    "Unique file handle conflict: Cannot attach \"%s\" - the database file \"%s\" is already attached", info.name,
	    info.path);
}

//! The database that the engine's file conflict names as the holder of the file, or "" when it names none
static string NamedFileHolder(const BinderException &conflict, const AttachInfo &info) {
	auto lead = FileConflictMessage(info) + " by database \"";
	auto message = ErrorData(conflict).RawMessage();
	if (message.size() <= lead.size() + 1 || !StringUtil::StartsWith(message, lead) ||
	    !StringUtil::EndsWith(message, "\"")) {
		return string();
	}
	return message.substr(lead.size(), message.size() - lead.size() - 1);
}

InsertDatabasePathResult TenantCatalogHooks::InsertDatabasePath(ClientContext &context, const AttachInfo &info,
                                                                const path_insert_t &insert) {
	try {
		return insert();
	} catch (BinderException &conflict) {
		// the file's first holder stays named after it detaches and while others share the file: only the name in
		// the message itself tells what the message reveals
		if (!IsRestricted(context)) {
			throw;
		}
		auto holder = NamedFileHolder(conflict, info);
		if (!holder.empty() && !HidesDatabase(context, holder)) {
			throw;
		}
		throw BinderException(FileConflictMessage(info));
	}
}

bool TenantCatalogHooks::IsDependencyListed(ClientContext &context, AttachedDatabase &database,
                                            CatalogEntry &dependency) {
	auto &entry = dependency.Cast<DependencyEntry>();
	return IsSchemaReachable(context, database, entry.Subject().entry.schema) &&
	       IsSchemaReachable(context, database, entry.Dependent().entry.schema);
}

void TenantCatalogHooks::OnDependencyLookup(CatalogTransaction transaction, AttachedDatabase &database,
                                            CatalogEntry &dependency) {
	if (!transaction.HasContext()) {
		return;
	}
	auto &entry = dependency.Cast<DependencyEntry>();
	if (IsSchemaReachable(transaction.GetContext(), database, entry.EntryInfo().schema)) {
		return;
	}
	// the near end is what the statement acts on, and the connection has reached it; either end may depend on the
	// other, or own it
	auto refusal = StringUtil::Format(
	    "Cannot drop or change \"%s\": a dependency links it to an entry outside the connection's reach",
	    entry.SourceInfo().name);
	// the engine has put an altered entry in place, or dropped part of a cascade, before it looks the far end up
	AbortTransactionOnRefusal(transaction.GetContext(), refusal);
	throw BinderException(refusal);
}

void TenantCatalogHooks::OnExport(ClientContext &context, const string &catalog_name) {
	if (!IsRestricted(context)) {
		return;
	}
	auto &catalog = Catalog::GetCatalog(context, catalog_name);
	auto dependency_manager = catalog.GetDependencyManager();
	if (!dependency_manager) {
		return;
	}
	// the export orders its entries by their dependencies only once it has written every table's data, where a
	// dependency out of reach would refuse it too late; this statement's snapshot orders them the same way now
	auto entries = PhysicalExport::GetNaiveExportOrder(context, catalog);
	try {
		dependency_manager->ReorderEntries(entries, context);
	} catch (BinderException &) {
		throw BinderException("Cannot export catalog \"%s\": a dependency links one of its entries to an entry "
		                      "outside the connection's reach",
		                      catalog.GetName());
	}
}

void TenantCatalogHooks::OnConnectionRemoved(ClientContext &context) {
	if (!context.client_data || !context.client_data->resource_metrics) {
		return;
	}
	context.client_data->resource_metrics->OnConnectionClose();
}

} // namespace duckdb
