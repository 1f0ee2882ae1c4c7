# Run while installing: writes the desktop entry for the prefix being installed to. Its
# command is the installed dravik script by its absolute path, quoted and escaped as the
# desktop entry format asks when the path holds characters that need it.
# In: DESKTOP_TEMPLATE, DESKTOP_OUTPUT; CMAKE_INSTALL_PREFIX is the prefix being installed to.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/dravik")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[] \t\n\"'\\\\<>~|&;$*?#()`[]")
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
  # The value's own escape is undone before the quoting: every backslash is written twice.
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
set(DRAVIK_EXEC "${exec}")
configure_file("${DESKTOP_TEMPLATE}" "${DESKTOP_OUTPUT}" @ONLY)
