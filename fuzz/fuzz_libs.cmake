# Libraries of fuzz targets beyond libtorvu.
set(ZU_FUZZ_LIBS_fuzz_commonobj_binary pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_xml_load torvu)
set(ZU_FUZZ_LIBS_fuzz_json_parse torvu)
