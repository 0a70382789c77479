# Checks the layering of the sources: the engine's folders include nothing of the
# window layer (app/, cli/, the window toolkit); boxes go through the seam in
# platform/MessageBoxes.h. The window's flows live under app/.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/platform/* ${SOURCE_DIR}/link/* ${SOURCE_DIR}/comm/* ${SOURCE_DIR}/ncu/* ${SOURCE_DIR}/route/*
     ${SOURCE_DIR}/ident/* ${SOURCE_DIR}/isp/* ${SOURCE_DIR}/maint/* ${SOURCE_DIR}/tools/*
     ${SOURCE_DIR}/record/*)
set(faults)
foreach(src ${sources})
  if(NOT src MATCHES "\\.(cpp|h)$")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${src} upward REGEX "#include [\"<](app/|cli/|QApplication|QWidget|QtWidgets)")
  file(STRINGS ${SOURCE_DIR}/${src} member REGEX "TForm1::")
  file(STRINGS ${SOURCE_DIR}/${src} toolkit REGEX "#include \"toolkit/")
  if(upward OR member OR toolkit)
    list(APPEND faults "${src}: ${upward}${member}${toolkit}")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "Engine sources that reach up into the window layer:\n  ${text}")
endif()
