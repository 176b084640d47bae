# The desktop entry of an installed KORVANE, written at install time: it names the installed program
# by its absolute path (Exec and TryExec), so that it starts whether or not that folder is on PATH.
#
# korvane_write_desktop_entry(<output file> <program> <icon>)
#   <program>: the absolute path of the installed KORVANE.
#   <icon>: an icon name of the icon theme, or the absolute path of an image.

set(KORVANE_DESKTOP_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/../look/korvane.desktop.in")

# The control characters, which no value of a desktop entry can hold as they are.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127
       _KORVANE_CONTROL_CHARACTERS)

# A value of the "string" type: a backslash is written as two.
function(_korvane_desktop_string out value)
  if(value MATCHES "[${_KORVANE_CONTROL_CHARACTERS}]")
    message(FATAL_ERROR "A desktop entry cannot name a path with control characters: ${value}")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The program as the one word of Exec: in double quotes (with ", `, $ and \ escaped inside) unless
# it holds only characters that need none, "%" doubled, then escaped as a string.
function(_korvane_desktop_exec out program)
  if(NOT program MATCHES "^[A-Za-z0-9/._+,@=:-]+$")
    string(REPLACE "\\" "\\\\" program "${program}")
    string(REPLACE "\"" "\\\"" program "${program}")
    string(REPLACE "`" "\\`" program "${program}")
    string(REPLACE "$" "\\$" program "${program}")
    set(program "\"${program}\"")
  endif()
  string(REPLACE "%" "%%" program "${program}")
  _korvane_desktop_string(program "${program}")
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

function(korvane_write_desktop_entry output program icon)
  if(NOT IS_ABSOLUTE "${program}")
    message(FATAL_ERROR "The desktop entry names the installed program by its absolute path, not ${program}")
  endif()
  _korvane_desktop_exec(KORVANE_DESKTOP_EXEC "${program}")
  _korvane_desktop_string(KORVANE_DESKTOP_TRYEXEC "${program}")
  _korvane_desktop_string(KORVANE_DESKTOP_ICON "${icon}")
  configure_file("${KORVANE_DESKTOP_TEMPLATE}" "${output}" @ONLY)
endfunction()
