# Extra libraries of libtorvu, one line per area.
list(APPEND TORVU_EXTRA_LIBS ini)
