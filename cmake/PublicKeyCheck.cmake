# korvane_public_key_fault(<key_b64> <out_var>)
# Sets <out_var> to why <key_b64> is no usable Ed25519 public key for the service, or to the empty
# text when it is one. The deciding program is built here from the very sources of the program's
# signature verifier, so the build and the program never disagree about a key. Needs
# OpenSSL::Crypto (find_package(OpenSSL) first).
set(KORVANE_PUBLIC_KEY_CHECK_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

function(korvane_public_key_fault key out_var)
  if(key STREQUAL "")
    set(${out_var} "empty" PARENT_SCOPE)
    return()
  endif()
  set(checker "${CMAKE_BINARY_DIR}/korvane-public-key-check")
  get_property(built GLOBAL PROPERTY KORVANE_PUBLIC_KEY_CHECK_BUILT)
  if(NOT built)
    set(root "${KORVANE_PUBLIC_KEY_CHECK_ROOT}")
    try_compile(compiled "${CMAKE_BINARY_DIR}/korvane-public-key-check.dir"
      SOURCES "${root}/cmake/public_key_check.cpp" "${root}/online/ed25519_key.cpp" "${root}/online/base64.cpp"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${root}"
      LINK_LIBRARIES OpenSSL::Crypto
      CXX_STANDARD 20
      CXX_STANDARD_REQUIRED ON
      COPY_FILE "${checker}"
      OUTPUT_VARIABLE log)
    if(NOT compiled)
      message(FATAL_ERROR "The check of the service's public key could not be built:\n${log}")
    endif()
    set_property(GLOBAL PROPERTY KORVANE_PUBLIC_KEY_CHECK_BUILT TRUE)
  endif()
  execute_process(COMMAND "${checker}" "${key}" RESULT_VARIABLE status OUTPUT_VARIABLE reason ERROR_VARIABLE detail)
  if(status EQUAL 0)
    set(${out_var} "" PARENT_SCOPE)
  elseif(status EQUAL 1)
    set(${out_var} "${reason}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "The check of the service's public key failed (${status}): ${detail}")
  endif()
endfunction()
