# Writes korvane.pc at install time, with the prefix the installation really
# uses (cmake --install --prefix DIR changes it after configuration), so
# that every path pkg-config prints is absolute and normalised.  Directories
# below the prefix are written as ${prefix}/..., so that pkg-config
# --define-prefix can still move them.
# In: KORVANE_PC_IN, KORVANE_PC_OUT, KORVANE_PC_LIBDIR, KORVANE_PC_INCLUDEDIR
# (relative to the prefix, or absolute), PROJECT_VERSION, CMAKE_INSTALL_PREFIX.
function(korvane_pc_normal out path)
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

korvane_pc_normal(KORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  set(dir "${KORVANE_PC_${kind}}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${KORVANE_PC_PREFIX}/${dir}")
  endif()
  korvane_pc_normal(dir "${dir}")
  string(LENGTH "${KORVANE_PC_PREFIX}/" length)
  string(SUBSTRING "${dir}/" 0 ${length} head)
  if(head STREQUAL "${KORVANE_PC_PREFIX}/" AND NOT KORVANE_PC_PREFIX STREQUAL "/")
    string(SUBSTRING "${dir}" ${length} -1 tail)
    set(dir "\${prefix}/${tail}")
  endif()
  set(KORVANE_PC_FULL_${kind} "${dir}")
endforeach()
configure_file("${KORVANE_PC_IN}" "${KORVANE_PC_OUT}" @ONLY)
