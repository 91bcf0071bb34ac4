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
  # bridge_bench: the record bridge against raw libpq; its own throwaway cluster.
  add_library(bridge_bench_support INTERFACE)
  target_include_directories(bridge_bench_support INTERFACE ${CMAKE_SOURCE_DIR}/tests/pgcluster)
  target_compile_definitions(bridge_bench_support INTERFACE
    ZU_PGCLUSTER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/pgcluster/pgcluster.sh"
    ZU_BRIDGE_BENCH_CLUSTER="${CMAKE_BINARY_DIR}/pgcluster-bridge-bench")
  set(ZU_BENCH_LIBS_bridge_bench skarn torvu zu_libpq bridge_bench_support)
endif()
set(ZU_BENCH_LIBS_sdk_bench mesca pavlo torvu)
set(ZU_BENCH_LIBS_netservice_bench mesca_internal pavlo torvu)
set(ZU_BENCH_LIBS_rendu_msg_bench rendu mesca pavlo torvu)
set(ZU_BENCH_LIBS_rendu_mc_bench rendu torvu)
# olvek_bench: the Oracle backend on our client layer against raw SQLite.
if(TARGET olvek AND TARGET zuociclient)
  find_package(SQLite3 REQUIRED)
  set(ZU_BENCH_LIBS_olvek_bench skarn torvu -Wl,--no-as-needed zuociclient SQLite::SQLite3)
endif()
set(ZU_BENCH_LIBS_container_bench torvu PkgConfig::ZU_LIBXML2)
set(ZU_BENCH_LIBS_housekeeping_bench torvu_internal)
set(ZU_BENCH_LIBS_config_bench torvu PkgConfig::ZU_MXML)
set(ZU_BENCH_LIBS_sdkmods_bench mesca pavlo torvu)
set(ZU_BENCH_LIBS_nettool_bench mesca_internal pavlo torvu)
