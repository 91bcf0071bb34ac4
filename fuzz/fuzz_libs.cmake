# Libraries of fuzz targets beyond libtorvu.
set(ZU_FUZZ_LIBS_fuzz_commonobj_binary pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_ini_reader ini)
set(ZU_FUZZ_LIBS_fuzz_net_msg mesca pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_subpackage mesca_internal pavlo torvu)
