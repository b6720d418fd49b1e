# Flags shared by every target of our own (not the engine's core sources).
option(QM_SANITIZE "Build our code with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

function(qm_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(QM_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
