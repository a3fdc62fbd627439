# Licence documents of the first-launch wizard. The licences are written as
# RTF (resources/EULA_Documents/Eula-<culture>.rtf, copied into the
# application folder with the other resources); the licence view shows HTML,
# so each document is converted at build time into
# <application folder>/Resources/EULA_Documents/Eula-<culture>.html by
# scripts/rtf2html.py (Python 3, standard library only).
#
# Include it once from the top-level CMakeLists.txt (anywhere after project());
# it wires itself to the application targets at the end of the configure
# step, whichever order the targets are defined in:
#   include(cmake/Eula.cmake)
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(NOT DEFINED SH_APP_DIR)
  set(SH_APP_DIR ${CMAKE_BINARY_DIR}/Stratoharbor)
endif()

file(GLOB _sh_eula_rtf CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/EULA_Documents/*.rtf)
set(_sh_eula_html)
foreach(_rtf IN LISTS _sh_eula_rtf)
  get_filename_component(_stem ${_rtf} NAME_WE)
  set(_html ${SH_APP_DIR}/Resources/EULA_Documents/${_stem}.html)
  add_custom_command(OUTPUT ${_html}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/rtf2html.py ${_rtf} ${_html}
    DEPENDS ${_rtf} ${CMAKE_SOURCE_DIR}/scripts/rtf2html.py
    COMMENT "Licence ${_stem}.rtf -> HTML"
    VERBATIM)
  list(APPEND _sh_eula_html ${_html})
endforeach()
add_custom_target(sh_eula ALL DEPENDS ${_sh_eula_html})

# The welcome page prints the licence through Qt's print support.
function(_sh_eula_wire_targets)
  foreach(_target stratoharbor app_tests)
    if(TARGET ${_target})
      add_dependencies(${_target} sh_eula)
    endif()
  endforeach()
  if(TARGET sh_appui)
    find_package(Qt6 REQUIRED COMPONENTS PrintSupport GLOBAL)
    target_link_libraries(sh_appui PUBLIC Qt6::PrintSupport)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _sh_eula_wire_targets)
