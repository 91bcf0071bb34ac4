# Libraries of fuzz targets beyond libtorvu.
set(ZU_FUZZ_LIBS_fuzz_commonobj_binary pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_ini_reader ini)
set(ZU_FUZZ_LIBS_fuzz_net_msg mesca pavlo torvu)
set(ZU_FUZZ_LIBS_fuzz_subpackage mesca_netservice_internal mesca pavlo torvu)
set(ZU_FUZZ_SOURCES_fuzz_config_gbk_map ${CMAKE_SOURCE_DIR}/src/Torvu/config/ZuCfgText.cpp)
set(zu_sdk_mods ${CMAKE_SOURCE_DIR}/src/ZAVAzad)
foreach(name fuzz_sdk_logger fuzz_sdk_status fuzz_sdk_config)
  set(ZU_FUZZ_LIBS_${name} mesca pavlo torvu)
endforeach()
set(ZU_FUZZ_SOURCES_fuzz_sdk_logger ${zu_sdk_mods}/RAD_Izovid/IVELogger.cpp
  ${zu_sdk_mods}/VID_IDE_Tool/CommonSDK/RazConfigFile.cpp)
set(ZU_FUZZ_SOURCES_fuzz_sdk_status ${zu_sdk_mods}/REV_Azadid/IVEStatus.cpp)
set(ZU_FUZZ_SOURCES_fuzz_sdk_config ${zu_sdk_mods}/DAD_Ezadiz/IVEConfig.cpp)
