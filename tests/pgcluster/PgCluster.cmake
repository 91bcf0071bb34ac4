# The throwaway PostgreSQL cluster shared by the database tests (see pgcluster.sh).
#   ctest fixture "pgcluster": started once before the tests that require it, stopped after.
#   zu_pgcluster_client(<target>): lets a test program read the cluster's facts through
#   ZuPgCluster.h. Its discovered tests need PROPERTIES FIXTURES_REQUIRED pgcluster.
set(ZU_PGCLUSTER_DIR ${CMAKE_BINARY_DIR}/pgcluster)
set(ZU_PGCLUSTER_SCRIPT ${CMAKE_SOURCE_DIR}/tests/pgcluster/pgcluster.sh)

function(zu_pgcluster_client target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/pgcluster)
  target_compile_definitions(${target} PRIVATE
    ZU_PGCLUSTER_FACTS="${ZU_PGCLUSTER_DIR}/pgcluster.facts")
endfunction()
