# Precompiled headers. Parsing the standard library, Qt and GoogleTest headers is most
# of what compiling one of our small files costs (two thirds in a sanitized build), so
# each group of targets that shares its compile flags parses them once: the first
# target of a group makes the header, the others reuse it (REUSE_FROM). GCC checks that
# a reused header fits the flags and otherwise parses the headers itself, with a
# -Winvalid-pch warning.
#
# Only headers that nearly every file of a group includes anyway belong here; a file
# still includes what it uses, so it compiles the same without them.

set(ZENTRUP_PCH_STD
    <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstring> <functional> <memory>
    <mutex> <optional> <string> <thread> <vector>)
set(ZENTRUP_PCH_CORE ${ZENTRUP_PCH_STD}
    <QByteArray> <QDir> <QFile> <QObject> <QString> <QStringList> <QTimer>)
set(ZENTRUP_PCH_WINDOW ${ZENTRUP_PCH_CORE}
    <QCheckBox> <QComboBox> <QLabel> <QLineEdit> <QPushButton> <QWidget>)

option(ZENTRUP_PCH "Precompile the standard, Qt and GoogleTest headers" ON)

# zentrup_precompile(TARGET HEADERS...): TARGET makes a precompiled header of HEADERS.
function(zentrup_precompile target)
  if(ZENTRUP_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zentrup_reuse_precompiled(FROM TARGETS...): TARGETS use FROM's precompiled header.
function(zentrup_reuse_precompiled from)
  if(ZENTRUP_PCH)
    foreach(target ${ARGN})
      target_precompile_headers(${target} REUSE_FROM ${from})
    endforeach()
  endif()
endfunction()
