# Libraries of benchmarks beyond libtorvu.
set(ZU_BENCH_LIBS_commonobj_bench pavlo torvu)
set(ZU_BENCH_LIBS_net_msg_bench mesca pavlo torvu)
set(ZU_BENCH_LIBS_xml_bench torvu PkgConfig::ZU_LIBXML2 PkgConfig::ZU_JSONCPP)
