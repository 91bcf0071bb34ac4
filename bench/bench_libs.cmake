# Libraries of benchmarks beyond libtorvu.
set(ZU_BENCH_LIBS_commonobj_bench pavlo torvu)
set(ZU_BENCH_LIBS_net_msg_bench mesca pavlo torvu)
set(ZU_BENCH_LIBS_xml_bench torvu PkgConfig::ZU_LIBXML2 PkgConfig::ZU_JSONCPP)
# pg_bench: the PostgreSQL backend plug-in (loaded by file name) against raw libpq; it starts
# its own throwaway cluster through tests/pgcluster/pgcluster.sh.
if(TARGET pesgar)
  add_library(pg_bench_support INTERFACE)
  target_include_directories(pg_bench_support INTERFACE ${CMAKE_SOURCE_DIR}/tests/pgcluster)
  target_compile_definitions(pg_bench_support INTERFACE
    ZU_PESGAR_PATH="$<TARGET_FILE:pesgar>"
    ZU_PGCLUSTER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/pgcluster/pgcluster.sh"
    ZU_PGCLUSTER_BENCH_DIR="${CMAKE_BINARY_DIR}/pgcluster-bench")
  set(ZU_BENCH_LIBS_pg_bench torvu zu_libpq ${CMAKE_DL_LIBS} pg_bench_support)
endif()
# skarn_bench: the database manager's paths on the PostgreSQL backend; its own throwaway cluster.
if(TARGET skarn)
  add_library(skarn_bench_support INTERFACE)
  target_include_directories(skarn_bench_support INTERFACE ${CMAKE_SOURCE_DIR}/tests/pgcluster)
  target_compile_definitions(skarn_bench_support INTERFACE
    ZU_PGCLUSTER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/pgcluster/pgcluster.sh"
    ZU_SKARN_BENCH_CLUSTER="${CMAKE_BINARY_DIR}/pgcluster-skarn-bench")
  set(ZU_BENCH_LIBS_skarn_bench skarn torvu skarn_bench_support)
endif()
set(ZU_BENCH_LIBS_sdk_bench mesca pavlo torvu)
set(ZU_BENCH_LIBS_netservice_bench mesca_internal pavlo torvu)
