# cmake -DMADE=FILE -DCOMMITTED=FILE -DTOOL=make_title -P title_check.cmake
# Fails the build when the committed title picture is not what make_title makes.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MADE} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR
    "assets/Tazels.efx is not what generators/make_title makes now. "
    "Regenerate it from the project root with `make_title assets/Tazels.efx` "
    "(${TOOL} assets/Tazels.efx) and commit it.")
endif()
