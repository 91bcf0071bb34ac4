# The transfer tool's sources once more as a static library for tests, fuzz targets and
# benchmarks, which reach its internal classes (libmesca exports only the function interface).
set(MESCA_NETTOOL_DIR ${CMAKE_SOURCE_DIR}/src/ZAVAzad/VID_IDE_Tool/NetTool)
add_library(mesca_nettool_internal STATIC EXCLUDE_FROM_ALL
  ${MESCA_NETTOOL_DIR}/NetTool.cpp ${MESCA_NETTOOL_DIR}/NetToolPath.cpp
  ${MESCA_NETTOOL_DIR}/NetToolUpDown.cpp)
target_include_directories(mesca_nettool_internal PUBLIC
  ${CMAKE_SOURCE_DIR}/src/ZAVAzad/VID_IDE_SDK ${CMAKE_SOURCE_DIR}/src/ZAVAzad)
target_link_libraries(mesca_nettool_internal PUBLIC zu_options mesca pavlo torvu)
