# The temporary directory of one test program: MODE=setup empties it before the cases run,
# MODE=check fails when the cases left anything in it, and removes it.
if(MODE STREQUAL "setup")
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
elseif(MODE STREQUAL "check")
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
  file(REMOVE_RECURSE ${DIR})
  if(left)
    list(JOIN left "\n  " listing)
    message(FATAL_ERROR "The tests left behind in their temporary directory:\n  ${listing}")
  endif()
endif()
