// Another connection attaches and detaches a catalog over and over while restricted connections work: whatever the
// interleaving, a restricted connection acts on nothing its rules refuse, and one statement reads one catalog under
// one name. Each race runs for a bounded number of rounds; none asserts on time.
#include "engine_fixture.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <functional>
#include <thread>

namespace duckdb {
namespace {

class LookupRacesTest : public EngineFixture {
protected:
	//! Runs each piece of work on a thread of its own, over and over, until the body is done
	static void WhileRepeating(const vector<std::function<void()>> &work, const std::function<void()> &body) {
		std::atomic<bool> done {false};
		vector<std::thread> workers;
		for (auto &piece : work) {
			workers.emplace_back([&] {
				while (!done) {
					piece();
				}
			});
		}
		body();
		done = true;
		for (auto &worker : workers) {
			worker.join();
		}
	}

	test_support::TempDir files;
};

TEST_F(LookupRacesTest, RestrictedDetachNeverDetachesACatalogOutsideItsReach) {
	const string airport = "__qm_airport_main";
	Attach("f");
	Attach(airport);
	struct Case {
		string trace;
		std::function<unique_ptr<Connection>()> open;
		string physical_catalog;
	};
	const vector<Case> cases {
	    {"FULL_CATALOG",
	     [&] {
		     auto connection = make_uniq<Connection>(db);
		     Run(*connection, "USE f.main");
		     ScopeOn(*connection, CatalogAccessScopeType::FULL_CATALOG, "f", "");
		     return connection;
	     },
	     "f"},
	    {"tenant under SCHEMA_PREFIX",
	     [&] {
		     auto connection = TenantConnection("42");
		     ScopeOn(*connection, CatalogAccessScopeType::SCHEMA_PREFIX, airport, "__QM_u42__");
		     return connection;
	     },
	     airport},
	};
	for (auto &test_case : cases) {
		SCOPED_TRACE(test_case.trace);
		vector<unique_ptr<Connection>> detachers;
		vector<std::function<void()>> detaches;
		std::atomic<idx_t> not_refused {0};
		for (idx_t i = 0; i < 3; i++) {
			detachers.push_back(test_case.open());
			detaches.push_back([&, connection = detachers.back().get()] {
				auto result = connection->Query("DETACH DATABASE IF EXISTS q");
				if (!result->HasError() ||
				    result->GetErrorObject().RawMessage() != CatalogOutside("q", test_case.physical_catalog)) {
					not_refused++;
				}
			});
		}
		// a DETACH that finds nothing means a restricted connection detached q first
		idx_t lost = 0;
		WhileRepeating(detaches, [&] {
			for (idx_t round = 0; round < 1000; round++) {
				Run(admin, "ATTACH ':memory:' AS q");
				lost += admin.Query("DETACH q")->HasError();
			}
		});
		EXPECT_EQ(lost, 0u);
		EXPECT_EQ(not_refused, 0u);
	}
}

TEST_F(LookupRacesTest, OneStatementReadsOneCatalogUnderATenantsNameWhileAPlainOneComesAndGoes) {
	Attach("__QM_u42__own");
	// a file database carries its table in, so the plain catalog is never seen without it
	auto own_file = MakeDatabaseFile((files.path() / "own.db").string(), "own");
	auto tenant = TenantConnection("42");
	Connection other(db);
	idx_t mixed = 0;
	vector<string> errors;
	WhileRepeating(
	    {[&] {
		    other.Query("ATTACH " + own_file + " AS own");
		    other.Query("DETACH own");
	    }},
	    [&] {
		    for (idx_t statement = 0; statement < 500; statement++) {
			    auto result =
			        tenant->Query("SELECT (SELECT origin FROM own.main.t), (SELECT origin FROM own.main.t)");
			    if (result->HasError()) {
				    errors.push_back(result->GetError());
				    continue;
			    }
			    mixed += result->GetValue(0, 0) != result->GetValue(1, 0);
		    }
	    });
	EXPECT_EQ(mixed, 0u);
	EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << errors[0];
}

TEST_F(LookupRacesTest, TenantTransactionKeepsItsCatalogWhileAnotherConnectionSwapsIt) {
	vector<string> swap_files;
	for (auto origin : {"first", "second"}) {
		swap_files.push_back(MakeDatabaseFile((files.path() / (string(origin) + ".db")).string(), origin));
	}
	Run(admin, "ATTACH " + swap_files[0] + " AS \"__QM_u42__own\"");
	auto tenant = TenantConnection("42");
	// the default catalog is kept under its prefixed name, which each transaction reads before the plain one
	Run(*tenant, "USE own");
	Connection swapper(db);
	idx_t swaps = 0;
	auto swap = [&] {
		// a file that a transaction still holds cannot be attached again yet: that swap fails and the next one is tried
		swapper.Query("ATTACH OR REPLACE " + swap_files[++swaps % 2] + " AS \"__QM_u42__own\"");
	};
	idx_t mixed = 0;
	vector<string> errors;
	auto read_twice_per_transaction = [&] {
		for (idx_t round = 0; round < 300; round++) {
			vector<Value> origins;
			for (string sql : {"BEGIN", "SELECT origin FROM t", "SELECT origin FROM own.main.t", "COMMIT"}) {
				auto result = tenant->Query(sql);
				if (result->HasError()) {
					errors.push_back(result->GetError());
					tenant->Query("ROLLBACK");
					break;
				}
				if (StringUtil::StartsWith(sql, "SELECT")) {
					origins.push_back(result->GetValue(0, 0));
				}
			}
			mixed += origins.size() == 2 && origins[0] != origins[1];
		}
	};
	WhileRepeating({swap}, read_twice_per_transaction);
	EXPECT_EQ(mixed, 0u);
	EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << errors[0];
	EXPECT_EQ(Column(admin, "SELECT 1"), vector<string> {"1"});
}

} // namespace
} // namespace duckdb
