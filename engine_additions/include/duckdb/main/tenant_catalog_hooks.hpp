#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/optional_ptr.hpp"

#include <functional>

namespace duckdb {

class AttachedDatabase;
class Catalog;
class CatalogEntry;
class CatalogEntryRetriever;
class ClientContext;
class SchemaCatalogEntry;
struct AttachInfo;
struct AttachOptions;
struct CatalogSearchEntry;
struct CatalogTransaction;
enum class CatalogSetPathType;
enum class InsertDatabasePathResult;

//! The single calls through which the engine's catalog lookups, listings, schema changes, search path, ATTACH, DETACH
//! and connection removal apply the tenant rules and the catalog access scope.
//!
//! A name the statement gives raises the refusal; a catalog or schema that only a search or a probe reaches (the
//! search path, the test whether a name is a catalog or a schema) is passed over as if it did not exist. A database,
//! schema or dependency refusal raised while the statement executes aborts the transaction, as the statement may
//! already have changed something; ATTACH and DETACH refuse before they change anything.
struct TenantCatalogHooks {
	//! Looks a database up by name among the attached ones
	using database_lookup_t = std::function<shared_ptr<AttachedDatabase>(const string &name)>;
	//! Registers a database file as attached under a name
	using path_insert_t = std::function<InsertDatabasePathResult()>;

	//! Before a lookup in a named schema of the database: throws when the schema is outside the scope
	static void OnNamedSchemaLookup(ClientContext &context, AttachedDatabase &database, const string &schema_name);
	//! Before the catalog looks up, creates or drops the schema: throws when it is outside the scope
	static void OnSchemaAccess(CatalogTransaction transaction, AttachedDatabase &database, const string &schema_name);
	//! Whether the connection may reach the schema of the database
	static bool IsSchemaReachable(ClientContext &context, AttachedDatabase &database, const string &schema_name);
	//! After the database's schemas were scanned: the ones the connection may see
	static vector<reference<SchemaCatalogEntry>> OnSchemasScanned(ClientContext &context, AttachedDatabase &database,
	                                                              vector<reference<SchemaCatalogEntry>> schemas);
	//! The places a lookup of (catalog, schema) searches, less those the connection may not reach unless the statement
	//! named both the catalog and the schema
	static vector<CatalogSearchEntry> OnSearchEntries(CatalogEntryRetriever &retriever, const string &catalog_name,
	                                                  const string &schema_name, vector<CatalogSearchEntry> entries);
	//! The catalog under the name, or null when there is none or the connection may not reach it
	static optional_ptr<Catalog> ProbeCatalog(CatalogEntryRetriever &retriever, const string &name);
	//! The catalog under the name whose default table a bare table name may mean, or null as ProbeCatalog, and also
	//! when that default table lies in a schema the connection does not reach
	static optional_ptr<Catalog> ProbeDefaultTableCatalog(CatalogEntryRetriever &retriever, const string &name);
	//! The database under the first part of a two-part name, or null when there is none, the tenant rules hide the
	//! name, or the scope refuses the database and a schema the connection reaches answers to the name instead;
	//! throws when the scope refuses the database and no such schema exists
	static optional_ptr<AttachedDatabase> ProbeDatabase(CatalogEntryRetriever &retriever, const string &name);
	//! Before a verified search path is stored: a tenant's catalogs are stored under the names they were found by
	static void OnSearchPathSet(ClientContext &context, CatalogSetPathType set_type, vector<CatalogSearchEntry> &paths);
	//! The database a connection reaches under the name, first among those its transaction uses, or null; throws for a
	//! name it must not reach
	static shared_ptr<AttachedDatabase> ResolveDatabase(ClientContext &context, const string &name,
	                                                    const database_lookup_t &lookup);
	//! The database that the connection's listing shows for one attached under its name: none when the listing leaves it
	//! out, else the one the transaction already uses by that name, which another may have replaced meanwhile
	static shared_ptr<AttachedDatabase> ListedDatabase(ClientContext &context,
	                                                   const shared_ptr<AttachedDatabase> &database);
	//! The name a database attached as the statement asks gets; throws for a name the connection may not attach, and
	//! for a catalog it may not replace or reconfigure
	static string NameToAttach(ClientContext &context, const AttachInfo &info, const AttachOptions &options);
	//! The name under which DETACH of the name detaches; throws when whatever is attached under that name may lie
	//! out of the connection's reach
	static string NameToDetach(ClientContext &context, const string &name);
	//! Registers the file of a database being attached; a conflict that names a database the connection may not see is
	//! reported without the name
	static InsertDatabasePathResult InsertDatabasePath(ClientContext &context, const AttachInfo &info,
	                                                   const path_insert_t &insert);
	//! Whether the dependency listing shows the dependency: both of its ends lie in schemas the connection reaches
	static bool IsDependencyListed(ClientContext &context, AttachedDatabase &database, CatalogEntry &dependency);
	//! Before the entry at the far end of a dependency is looked up: throws, naming only the near end, when the far end
	//! lies in a schema the connection does not reach
	static void OnDependencyLookup(CatalogTransaction transaction, AttachedDatabase &database,
	                               CatalogEntry &dependency);
	//! Before EXPORT DATABASE writes anything: throws, naming only the catalog, when an entry it would export depends
	//! on an entry outside the connection's reach
	static void OnExport(ClientContext &context, const string &catalog_name);
	//! Under the connection manager's lock, as the connection goes away
	static void OnConnectionRemoved(ClientContext &context);
};

} // namespace duckdb
