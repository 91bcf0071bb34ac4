# Libraries of fuzz targets beyond libtorvu.
set(ZU_FUZZ_LIBS_fuzz_commonobj_binary pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_ini_reader ini)
set(ZU_FUZZ_LIBS_fuzz_net_msg mesca pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_subpackage mesca_netservice_internal mesca pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_virnet_wrapper mesca_netservice_internal mesca pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_nettool_recv mesca_nettool_internal mesca pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_nettool_path mesca_nettool_internal mesca pavlo torvu)
