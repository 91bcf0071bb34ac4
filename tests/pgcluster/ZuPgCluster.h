#ifndef ZU_TESTS_PGCLUSTER_ZUPGCLUSTER_H
#define ZU_TESTS_PGCLUSTER_ZUPGCLUSTER_H

// Facts of the throwaway PostgreSQL cluster that tests/pgcluster/pgcluster.sh starts
// (the ctest fixture "pgcluster"). Tests skip with the reason when no cluster runs:
//   zu::test::PgCluster pg = zu::test::PgCluster::Read();
//   if (!pg.available) GTEST_SKIP() << pg.reason;

#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>

namespace zu {
namespace test {

struct PgCluster {
  bool available = false;
  std::string reason;
  std::string host, port, database, user, password, adminUser, adminPassword, bindir;

  // "address:port", the server text of OpenVdoConnection.
  std::string ServerText() const { return host + ":" + port; }
  // A libpq connect text for the test role (or the given role), plus extra settings.
  std::string ConnText(const std::string& extra = std::string()) const {
    return "hostaddr=" + host + " port=" + port + " dbname=" + database + " user=" + user +
           " password=" + password + (extra.empty() ? "" : " " + extra);
  }
  std::string AdminConnText() const {
    return "hostaddr=" + host + " port=" + port + " dbname=" + database + " user=" + adminUser +
           " password=" + adminPassword;
  }

  // Reads the facts file: `path`, else $ZU_PGCLUSTER_FACTS, else the build tree's file.
  static PgCluster Read(const std::string& path = std::string()) {
    PgCluster c;
    std::string file = path;
    if (file.empty()) {
      if (const char* env = getenv("ZU_PGCLUSTER_FACTS")) file = env;
    }
#ifdef ZU_PGCLUSTER_FACTS
    if (file.empty()) file = ZU_PGCLUSTER_FACTS;
#endif
    std::ifstream in(file);
    if (!in) {
      c.reason = "no PostgreSQL test cluster (" + file +
                 " missing): run the tests through ctest, which starts it";
      return c;
    }
    std::map<std::string, std::string> facts;
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (facts.count("unavailable")) {
      c.reason = facts["unavailable"];
      return c;
    }
    c.host = facts["host"];
    c.port = facts["port"];
    c.database = facts["database"];
    c.user = facts["user"];
    c.password = facts["password"];
    c.adminUser = facts["admin_user"];
    c.adminPassword = facts["admin_password"];
    c.bindir = facts["bindir"];
    c.available = !c.host.empty() && !c.port.empty();
    if (!c.available) c.reason = "incomplete PostgreSQL cluster facts in " + file;
    return c;
  }
};

}  // namespace test
}  // namespace zu

#endif
