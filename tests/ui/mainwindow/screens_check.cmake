# Runs the screenshot program once and checks that every picture was written and is not empty.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${PROGRAM}" "${OUT}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "korvane_screens failed (${status}):\n${out}\n${err}")
endif()
foreach(name 01-empty 02-tracks 03-selection 04-banner 05-default-size-end-of-40
             06-laptop-1366x768-end-of-40-analysing 07-minimum-1280x720-banner-end-of-40 08-track-menu
             09-track-menu-delete-pointed 10-failed-row 11-player-without-output-device)
  set(file "${OUT}/${name}.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing picture: ${file}")
  endif()
  file(SIZE "${file}" size)
  if(size LESS 10000)
    message(FATAL_ERROR "picture too small to hold a window (${size} bytes): ${file}")
  endif()
endforeach()
# The message boxes are smaller than a window.
foreach(name 12-box-close-question 13-box-poor-match-warning 14-box-information)
  if(NOT EXISTS "${OUT}/${name}.png")
    message(FATAL_ERROR "missing picture: ${OUT}/${name}.png")
  endif()
endforeach()
