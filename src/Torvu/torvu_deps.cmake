# Extra libraries of libtorvu, one line per area.
list(APPEND TORVU_EXTRA_LIBS ini)
# XML documents (libxml2) and the JSON wrapper (JsonCpp).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZU_LIBXML2 REQUIRED IMPORTED_TARGET GLOBAL libxml-2.0)
pkg_check_modules(ZU_JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
list(APPEND TORVU_EXTRA_LIBS PkgConfig::ZU_LIBXML2 PkgConfig::ZU_JSONCPP)
# Configuration store (Mini-XML).
pkg_check_modules(ZU_MXML REQUIRED IMPORTED_TARGET GLOBAL mxml)
list(APPEND TORVU_EXTRA_LIBS PkgConfig::ZU_MXML)
