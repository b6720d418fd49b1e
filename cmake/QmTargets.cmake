# Flags shared by every target of our own (not the engine's core sources).
option(QM_SANITIZE "Build our code with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

function(qm_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports impossible overlaps in inlined std::string appends at -O3.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QM_FUZZ)
    # Coverage feedback for libFuzzer; the fuzz targets link the fuzzer's own entry point.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(QM_SANITIZE OR QM_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
