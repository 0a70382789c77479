# Checks the layering of the sources: files below app/ include app/ headers only
# when they define TForm1 members (they include app/TForm1.h), and the engine's
# folders include nothing of the window layer.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/platform/* ${SOURCE_DIR}/link/* ${SOURCE_DIR}/comm/* ${SOURCE_DIR}/ncu/* ${SOURCE_DIR}/route/*
     ${SOURCE_DIR}/ident/* ${SOURCE_DIR}/isp/* ${SOURCE_DIR}/maint/* ${SOURCE_DIR}/tools/*)
set(faults)
foreach(src ${sources})
  if(NOT src MATCHES "\\.(cpp|h)$")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${src} member REGEX "#include \"app/TForm1\\.h\"")
  if(member)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${src} upward REGEX "#include [\"<](app/|cli/|QApplication|QWidget|QtWidgets)")
  # The engine shows boxes only through the seam in toolkit/MessageBoxes.h.
  file(STRINGS ${SOURCE_DIR}/${src} toolkit REGEX "#include \"toolkit/")
  list(FILTER toolkit EXCLUDE REGEX "toolkit/MessageBoxes\\.h")
  if(upward OR toolkit)
    list(APPEND faults "${src}: ${upward}${toolkit}")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "Engine sources that reach up into the window layer:\n  ${text}")
endif()
